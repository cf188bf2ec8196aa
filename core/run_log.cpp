/*
 * Keeps one log file per run, a tab-separated line per workbook, and prunes older logs in the same
 * folder. The constructor makes the folder, picks an unused name from the local time, opens the
 * file and then deletes the oldest logs. After that, add() formats an entry and appends it under a
 * mutex, so threads can share the log. Pruning relies on file names that sort by time.
 */
#include "core/run_log.hpp"

#include "core/run_error.hpp"
#include "text/private_files.hpp"
#include "text/utf8.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <thread>
#include <vector>

namespace orvalde {

namespace {

std::tm local_time(std::chrono::system_clock::time_point time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    // A local buffer filled by the reentrant variants, so threads formatting entries at once share
    // no static tm.
    std::tm parts{};
#ifdef _WIN32
    localtime_s(&parts, &t);
#else
    localtime_r(&t, &parts);
#endif
    return parts;
}

std::string one_line(std::string text) {
    // Keeps an entry at five columns on one line; "\r\n" becomes two spaces.
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

// run-YYYYMMDD-HHMMSS-mmm.log: in time order by name.
bool is_log_name(const std::string& name) {
    // 27 = "run-" (4) + date (8) + "-" + time (6) + "-" + milliseconds (3) + ".log" (4).
    return name.size() == 27 && name.starts_with("run-") && name.ends_with(".log");
}

std::string log_name(std::chrono::system_clock::time_point now) {
    const std::tm t = local_time(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    char name[96];
    std::snprintf(name, sizeof name, "run-%04d%02d%02d-%02d%02d%02d-%03d.log", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ms));
    return name;
}

}  // namespace

std::string format_log_entry(const LogEntry& entry) {
    const std::tm t = local_time(entry.time);
    char time[96];
    std::snprintf(time, sizeof time, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", entry.seconds);
    return std::string(time) + "\t" + one_line(entry.workbook) + "\t" + one_line(entry.result) + "\t" + seconds + "\t" +
           one_line(entry.message) + "\n";
}

RunLog::RunLog(const std::filesystem::path& folder, std::size_t keep) {
    namespace fs = std::filesystem;
    std::error_code ec = make_private_folder(folder);
    if (ec) throw RunError("ログのフォルダー「" + path_to_utf8(folder) + "」を作れません: " + ec.message());
    // Two runs within a millisecond get names of their own.
    do {
        file_ = folder / log_name(std::chrono::system_clock::now());
        if (fs::exists(file_, ec)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (fs::exists(file_, ec));
    // Binary mode keeps "\n" as it is on Windows too.
    out_.open(file_, std::ios::binary);
    if (!out_) throw RunError("ログファイル「" + path_to_utf8(file_) + "」を作れません。");
    make_private_file(file_);

    // The oldest by name go; this run's own log always stays.
    const std::string own = path_to_utf8(file_.filename());
    std::vector<std::string> others;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::string name = path_to_utf8(entry.path().filename());
        if (is_log_name(name) && name != own) others.push_back(std::move(name));
    }
    std::sort(others.begin(), others.end());
    // This run's log takes one of the places, so a keep of 0 acts like 1.
    const std::size_t keep_others = keep > 0 ? keep - 1 : 0;
    // A run's change report goes with its log.
    for (std::size_t i = 0; i + keep_others < others.size(); ++i) {
        // With keep 50 and 52 others, i + 49 < 52 removes the first three. Adding on the left
        // avoids unsigned wraparound when there are few others.
        fs::remove(folder / path_from_utf8(others[i]), ec);
        fs::remove(folder / path_from_utf8(others[i].substr(0, others[i].size() - 4) + "-changes.xlsx"), ec);
    }
}

void RunLog::add(const LogEntry& entry) {
    // A log that cannot be written never stops the run: the console has it all.
    const std::string line = format_log_entry(entry);
    // Formatting is done before locking; the lock keeps lines from mixing.
    const std::lock_guard lock(mutex_);
    out_ << line << std::flush;
}

}  // namespace orvalde

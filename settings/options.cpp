#include "settings/options.hpp"

#include "settings/settings.hpp"
#include "settings/xlsx_reader.hpp"
#include "settings/xlsx_writer.hpp"
#include "text/utf8.hpp"

#include <cmath>
#include <filesystem>
#include <sstream>
#include <system_error>

namespace orvalde::settings {

namespace {

std::string in_folder(const char* name) {
#ifdef _WIN32
    return locations().folder + "\\" + name;
#else
    return locations().folder + "/" + name;
#endif
}

std::string upper_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::chrono::seconds minutes_to_seconds(const std::string& text, const std::string& file) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double minutes = 0;
    in >> minutes;
    if (!in || !(in >> std::ws).eof() || !(minutes > 0) || minutes > 7 * 24 * 60)
        throw SettingsError("設定ファイル「" + file + "」の A2（制限時間、分）の値「" + text +
                            "」が読めません。0 より大きい分数を入れてください。");
    return std::chrono::seconds(std::max<long long>(1, std::llround(minutes * 60)));
}

// The shortest decimal that reads back as the same number of seconds.
std::string seconds_as_minutes(std::chrono::seconds time_limit) {
    const long long seconds = time_limit.count();
    if (seconds % 60 == 0) return std::to_string(seconds / 60);
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(15);
    out << static_cast<double>(seconds) / 60.0;
    return out.str();
}

std::size_t runs_kept(const std::string& text, const std::string& file) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    long long runs = 0;
    in >> runs;
    if (!in || !(in >> std::ws).eof() || runs < 1 || runs > 1000)
        throw SettingsError("設定ファイル「" + file + "」の A3（バックアップを残す実行の数）の値「" + text +
                            "」が読めません。1 以上の整数を入れてください。");
    return static_cast<std::size_t>(runs);
}

std::size_t engine_count(const std::string& text, const std::string& file) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    long long engines = 0;
    in >> engines;
    if (!in || !(in >> std::ws).eof() || engines < 1)
        throw SettingsError("設定ファイル「" + file + "」の A5（エンジンの数）の値「" + text +
                            "」が読めません。1 以上の整数を入れてください。");
    return static_cast<std::size_t>(engines);
}

constexpr double kGigabyte = 1024.0 * 1024.0 * 1024.0;

std::uintmax_t gigabytes_to_bytes(const std::string& text, const std::string& file) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double gigabytes = 0;
    in >> gigabytes;
    if (!in || !(in >> std::ws).eof() || !(gigabytes > 0) || gigabytes > 1024 * 1024)
        throw SettingsError("設定ファイル「" + file + "」の A4（バックアップの上限、GB）の値「" + text +
                            "」が読めません。0 より大きい数を入れてください。");
    return static_cast<std::uintmax_t>(std::llround(gigabytes * kGigabyte));
}

std::string bytes_as_gigabytes(std::uintmax_t bytes) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(15);
    out << static_cast<double>(bytes) / kGigabyte;
    return out.str();
}

}  // namespace

std::string options_file() { return in_folder("Options.xlsx"); }
std::string logs_folder() { return in_folder("logs"); }
std::string locks_folder() { return in_folder("locks"); }

RunOptions load_run_options() {
    const std::string file = options_file();
    RunOptions options;
    std::error_code ec;
    if (!std::filesystem::exists(path_from_utf8(file), ec)) return options;
    const auto cells = xlsx::read_active_sheet_cells(file, {"A1", "A2", "A3", "A4", "A5"});
    const std::string keep_going = upper_ascii(cells[0]);
    if (keep_going == "1" || keep_going == "TRUE")
        options.keep_going = true;
    else if (!keep_going.empty() && keep_going != "0" && keep_going != "FALSE")
        throw SettingsError("設定ファイル「" + file + "」の A1（失敗しても続ける）の値「" + cells[0] +
                            "」が読めません。1 か 0 を入れてください。");
    if (!cells[1].empty()) options.time_limit = minutes_to_seconds(cells[1], file);
    if (!cells[2].empty()) options.backup_runs = runs_kept(cells[2], file);
    if (!cells[3].empty()) options.backup_bytes = gigabytes_to_bytes(cells[3], file);
    if (!cells[4].empty()) options.engines = engine_count(cells[4], file);
    return options;
}

void save_run_options(const RunOptions& options) {
    const std::string folder = locations().folder;
    std::error_code ec;
    std::filesystem::create_directories(path_from_utf8(folder), ec);
    if (ec) throw SettingsError("設定フォルダー「" + folder + "」を作れません: " + ec.message());
    xlsx::write_column_a(options_file(), {options.keep_going ? "1" : "0", seconds_as_minutes(options.time_limit),
                                          std::to_string(options.backup_runs), bytes_as_gigabytes(options.backup_bytes),
                                          std::to_string(options.engines)});
}

}  // namespace orvalde::settings

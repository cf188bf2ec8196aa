// The log of every run: a file of its own in the logs folder, one
// tab-separated UTF-8 line per workbook, the newest runs kept.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

namespace orvalde {

struct LogEntry {
    std::chrono::system_clock::time_point time;  // when work on the workbook began
    std::string workbook;                        // its path, UTF-8
    std::string result;                          // OK, 失敗 or 中止
    double seconds = 0;
    std::string message;  // why it failed; "" for OK
};

// "2025-04-01 09:30:05\t/work/a.xlsx\t失敗\t1.2\tmessage\n", the time in
// local time; tabs and line breaks inside a field become spaces.
std::string format_log_entry(const LogEntry& entry);

class RunLog {
public:
    // Makes a new log file named by the local time in `folder` (made when
    // missing) and removes the oldest runs' logs (and change reports)
    // beyond the newest `keep`.
    // Throws RunError naming the file when it cannot be made.
    explicit RunLog(const std::filesystem::path& folder, std::size_t keep = 50);

    const std::filesystem::path& file() const { return file_; }
    // Written through at once, so a run cut short keeps its lines. Safe
    // from the lanes of one run at the same time.
    void add(const LogEntry& entry);

private:
    std::mutex mutex_;
    std::filesystem::path file_;
    std::ofstream out_;
};

}  // namespace orvalde

// What bench_goal needs around the program it times: child processes whose
// output lines are time-stamped as they come, a virtual display that says
// when a window is mapped, and the resident memory of a process and of the
// engines below it, from /proc.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d);

// A program started with its output stream on a pipe; the error stream goes
// to a file.
class Child {
public:
    // `env` adds to (or replaces in) this process's environment.
    Child(const std::vector<std::string>& argv, const std::filesystem::path& cwd, const std::vector<std::string>& env,
          const std::filesystem::path& error_file);
    ~Child();  // kills it if it still runs
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    Clock::time_point started() const { return started_; }
    // The next whole line of output, with when it came; nullopt at the end
    // of the output or when `until` passes.
    std::optional<std::pair<Clock::time_point, std::string>> next_line(Clock::time_point until);
    void signal(int number);
    // The exit status (or 128 + signal).
    int wait();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
    Clock::time_point started_;
    std::optional<int> status_;
};

// An Xvfb of our own and a connection to it that sees top-level windows
// being mapped.
class VirtualDisplay {
public:
    VirtualDisplay();  // throws when Xvfb cannot be started or reached
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    std::string name() const { return ":" + std::to_string(number_); }
    // Waits until a top-level window whose title is `title` is mapped; when
    // it was, or nullopt when `until` passed.
    std::optional<Clock::time_point> wait_for_window(const std::string& title, Clock::time_point until);

private:
    pid_t server_ = -1;
    int number_ = -1;
    void* connection_ = nullptr;
    std::uint32_t root_ = 0;
};

// Resident memory in KiB of a process and of the engine processes
// (soffice.bin) among its descendants.
struct MemorySample {
    Clock::time_point at;
    std::size_t done = 0;  // workbooks done when it was taken
    long program_kib = 0;
    std::map<pid_t, long> engines_kib;
};
MemorySample sample_memory(pid_t program);
// The last sample of a run of `workbooks` with `engines`, and the growth
// per workbook of each process (least squares over the run).
void print_memory(const std::vector<MemorySample>& samples, int workbooks, int engines);

// Median of the values (0 for none).
double median(std::vector<double> v);

}  // namespace bench

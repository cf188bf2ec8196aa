/*
 * Runs and watches other processes for timing: it starts a program with its output on a pipe and
 * hands back time-stamped lines, keeps a private Xvfb that reports when a titled window is mapped,
 * and reads resident memory from /proc. Child and VirtualDisplay both build an Exec before
 * forking, so the forked side only rearranges descriptors and calls execve. Timed waits take an
 * absolute deadline, which wait_poll turns into the time left. sample_memory takes one sample at a
 * time; the caller fills in its `done` count and passes the collected list to print_memory.
 */
#include "bench/goal_support.hpp"

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace bench {

namespace fs = std::filesystem;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Taken by value because it is sorted here. An even count averages the two middle values: {4, 1,
// 3, 2} gives 2.5.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

namespace {

// The clamp to 0 matters: poll takes a negative timeout as "wait forever". A deadline already past
// still finds input that is waiting.
int wait_poll(int fd, Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left)));
}

// Everything the child needs, made before the fork.
struct Exec {
    std::vector<std::string> args, env;
    // These point into the strings of `args` and `env`, so neither may change once the pointers
    // are collected.
    std::vector<char*> argv, envp;
    Exec(const std::vector<std::string>& a, const std::vector<std::string>& extra) : args(a) {
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            // The key keeps its '=', so an extra "PATH=x" replaces PATH but leaves PATHS alone.
            const auto key = entry.substr(0, entry.find('=') + 1);
            if (std::none_of(extra.begin(), extra.end(), [&](const std::string& x) { return x.starts_with(key); }))
                env.push_back(entry);
        }
        env.insert(env.end(), extra.begin(), extra.end());
        for (auto& s : args) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
    }
};

}  // namespace

Child::Child(const std::vector<std::string>& argv, const fs::path& cwd, const std::vector<std::string>& env,
             const fs::path& error_file) {
    Exec exec(argv, env);
    int out[2];
    // Close-on-exec keeps both ends out of executed programs; dup2 clears the flag on the copy
    // that becomes standard output.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const int err = ::open(error_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // Taken before the fork, so times measured from it include the process start.
    started_ = Clock::now();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        if (err >= 0) ::dup2(err, STDERR_FILENO);
        // _exit skips the parent's exit handlers and stdio buffers, which the fork copied. 126
        // means the folder could not be entered, 127 that execve failed.
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execve(exec.argv[0], exec.argv.data(), exec.envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    if (err >= 0) ::close(err);
    // The parent's write end is closed by now; while it stayed open, read would never report the
    // end of the output.
    out_ = out[0];
}

// Only a child not yet reaped is killed, since a reaped pid may belong to another process. The
// wait leaves no zombie.
Child::~Child() {
    if (!status_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    if (out_ >= 0) ::close(out_);
}

// Serves buffered lines before reading more, so one read may feed several calls. The time is taken
// when the line is handed over, so the caller should already be waiting here when it matters.
std::optional<std::pair<Clock::time_point, std::string>> Child::next_line(Clock::time_point until) {
    for (;;) {
        if (const auto end = buffer_.find('\n'); end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return std::make_pair(Clock::now(), std::move(line));
        }
        if (out_ < 0 || wait_poll(out_, until) <= 0) return std::nullopt;
        char chunk[4096];
        const ssize_t got = ::read(out_, chunk, sizeof chunk);
        // End of output or a read error: unfinished text without a newline stays in the buffer and
        // is not returned.
        if (got <= 0) {
            ::close(out_);
            out_ = -1;
            return std::nullopt;
        }
        buffer_.append(chunk, static_cast<std::size_t>(got));
    }
}

void Child::signal(int number) {
    if (!status_) ::kill(pid_, number);
}

// Blocks without a limit and reaps once; later calls return the stored status. Exit code 3 gives
// 3, death by SIGTERM (15) gives 143. It does not read the pipe, so a child blocked on a full pipe
// would not end.
int Child::wait() {
    if (status_) return *status_;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return *status_;
}

VirtualDisplay::VirtualDisplay() {
    int fds[2];
    // No close-on-exec here: Xvfb must inherit the write end, whose number it gets through
    // -displayfd.
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    const std::string fd = std::to_string(fds[1]);
    Exec exec({"/usr/bin/Xvfb", "-displayfd", fd, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {});
    server_ = ::fork();
    if (server_ == 0) {
        ::close(fds[0]);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        ::execve(exec.argv[0], exec.argv.data(), exec.envp.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    // Xvfb picks a free display and writes its number and a newline, so "99\n" makes the name
    // ":99". If it dies first, read returns 0 and the number stays empty.
    while (wait_poll(fds[0], Clock::now() + std::chrono::seconds(20)) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
    number_ = std::stoi(number);
    xcb_connection_t* c_ = xcb_connect(name().c_str(), nullptr);
    if (xcb_connection_has_error(c_)) throw std::runtime_error("cannot reach Xvfb on " + name());
    connection_ = c_;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    // On the root window this mask reports the mapping of its direct children, which are the
    // top-level windows.
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
    // xcb buffers requests; unflushed, the event mask might not reach the server before the first
    // window appears.
    xcb_flush(c_);
}

VirtualDisplay::~VirtualDisplay() {
    if (connection_) xcb_disconnect(static_cast<xcb_connection_t*>(connection_));
    if (server_ > 0) {
        ::kill(server_, SIGTERM);
        ::waitpid(server_, nullptr, 0);
    }
}

namespace {

std::string title_of(xcb_connection_t* c, xcb_window_t window) {
    // The length counts 32-bit units, so at most 1024 bytes of title are read.
    const auto cookie = xcb_get_property(c, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    if (!reply) return {};
    std::string title(static_cast<const char*>(xcb_get_property_value(reply)),
                      static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return title;
}

}  // namespace

std::optional<Clock::time_point> VirtualDisplay::wait_for_window(const std::string& title, Clock::time_point until) {
    auto* c = static_cast<xcb_connection_t*>(connection_);
    for (;;) {
        // Asks xcb first because events may already sit in its own queue, where polling the
        // descriptor would not show them. The 50 ms cap below bounds the wait for the same reason.
        xcb_generic_event_t* event = xcb_poll_for_event(c);
        if (!event) {
            if (Clock::now() > until) return std::nullopt;
            wait_poll(xcb_get_file_descriptor(c), std::min(until, Clock::now() + std::chrono::milliseconds(50)));
            continue;
        }
        // Taken before title_of, whose round trip to the server would otherwise be counted.
        const auto at = Clock::now();
        std::optional<xcb_window_t> mapped;
        // The top bit only marks events sent by another client, so it is masked off.
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY)
            mapped = reinterpret_cast<xcb_map_notify_event_t*>(event)->window;
        std::free(event);
        if (mapped && title_of(c, *mapped) == title) return at;
    }
}

namespace {

long rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    return 0;
}

}  // namespace

MemorySample sample_memory(pid_t program) {
    MemorySample sample;
    sample.at = Clock::now();
    sample.program_kib = rss_kib(program);
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, std::string> name;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string id = entry.path().filename().string();
        if (id.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        // The line reads like "42 (soffice.bin) S 17 ...". The name may itself hold spaces or
        // parentheses, hence the last ')'; state and parent follow it.
        const auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        const pid_t pid = std::stoi(id);
        parent[pid] = ppid;
        name[pid] = text.substr(open + 1, close - open - 1);
    }
    for (const auto& [pid, comm] : name) {
        if (comm != "soffice.bin") continue;
        // Climbs the parents until it meets `program` or runs out; an unlisted parent reads as 0
        // and ends the climb.
        for (pid_t p = parent[pid]; p > 1; p = parent[p])
            if (p == program) {
                sample.engines_kib[pid] = rss_kib(pid);
                break;
            }
    }
    return sample;
}

namespace {

// Least-squares slope of KiB over workbooks done, from a tenth of the run on.
double growth(const std::vector<MemorySample>& samples, std::size_t total,
              const std::function<long(const MemorySample&)>& kib) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto& s : samples) {
        // With 1000 workbooks, samples at 100 to 999 done count.
        if (s.done < total / 10 || s.done >= total) continue;
        const double x = static_cast<double>(s.done), y = static_cast<double>(kib(s));
        if (y <= 0) continue;
        n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y;
    }
    // Points (10, 100), (20, 120), (30, 140) give d = 600 and 1200 / 600 = 2 KiB per workbook. d
    // is 0 when all samples share one count.
    const double d = n * sxx - sx * sx;
    return n < 3 || d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

}  // namespace

void print_memory(const std::vector<MemorySample>& samples, int workbooks, int engines) {
    // The last sample before the run's engines were ended (an engine
    // being ended shows no resident memory).
    const MemorySample* last = nullptr;
    for (const auto& s : samples)
        if (!s.engines_kib.empty() &&
            std::all_of(s.engines_kib.begin(), s.engines_kib.end(), [](const auto& e) { return e.second > 0; }))
            last = &s;
    if (!last) {
        std::printf("  %d engine(s): no sample caught an engine\n", engines);
        return;
    }
    std::printf(
        "  %d engine(s), %zu of %d workbooks done: program %.1f MiB (%+.2f KiB/workbook)", engines, last->done,
        workbooks, last->program_kib / 1024.0,
        growth(samples, static_cast<std::size_t>(workbooks), [](const MemorySample& s) { return s.program_kib; }));
    for (const auto& [pid, kib] : last->engines_kib) {
        const pid_t engine = pid;
        std::printf(", engine %d %.1f MiB (%+.2f KiB/workbook)", engine, kib / 1024.0,
                    growth(samples, static_cast<std::size_t>(workbooks), [engine](const MemorySample& s) {
                        // A sample without this engine yields 0, which growth skips, so the slope
                        // covers only the engine's own lifetime.
                        const auto it = s.engines_kib.find(engine);
                        return it == s.engines_kib.end() ? 0L : it->second;
                    }));
    }
    std::printf("\n");
}

}  // namespace bench

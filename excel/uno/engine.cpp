#include "excel/uno/engine.hpp"

#include "excel/excel_host.hpp"
#include "excel/uno/engine_folders.hpp"
#include "excel/uno/in_engine.hpp"
#include "excel/uno/save_journal.hpp"
#include "text/private_files.hpp"

#include <com/sun/star/bridge/BridgeFactory.hpp>
#include <com/sun/star/bridge/XBridgeFactory2.hpp>
#include <com/sun/star/connection/Connector.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/connection/XConnection.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <rtl/bootstrap.hxx>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

extern char** environ;

namespace orvalde::uno {

using namespace css::uno;
namespace fs = std::filesystem;

namespace {

constexpr const char* lo_program_dir = ORVALDE_LO_PROGRAM_DIR;

// soffice.bin asks to be started again (exit code 81) when it has just set
// up a fresh profile; the launcher script normally does that for it.
constexpr int restart_exit_code = 81;

// What an engine's profile and first files take in its private folder.
constexpr std::uint64_t kRoomToStart = 32ull * 1024 * 1024;

// Names nobody can guess: another user who made a pipe or folder of one of
// them first would have our engine talk to it.
std::string unique_suffix() {
    static std::atomic<unsigned> counter{0};
    return std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" + unpredictable_name();
}

fs::path pipe_file(const std::string& pipe_name) { return "/tmp/" + osl_pipe_prefix() + pipe_name; }

std::vector<std::string> engine_args(const std::string& profile_url) {
    return {
        std::string(lo_program_dir) + "/soffice.bin",
        "--headless",
        "--invisible",
        "--nologo",
        "--nodefault",
        "--norestore",
        "--nolockcheck",
        "-env:UserInstallation=" + profile_url,
    };
}

// Under the C locale the engine cannot open files with Japanese names.
// MAX_CONCURRENCY bounds the engine's thread pool.
std::vector<std::string> engine_env(const fs::path& tmp, unsigned threads = 0) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view v(*e);
        if (v.starts_with("LC_ALL=") || v.starts_with("LC_CTYPE=") || v.starts_with("TMPDIR=")) continue;
        if (threads > 0 && v.starts_with("MAX_CONCURRENCY=")) continue;
        env.emplace_back(v);
    }
    env.push_back("LC_CTYPE=C.UTF-8");
    env.push_back("TMPDIR=" + tmp.string());
    if (threads > 0) env.push_back("MAX_CONCURRENCY=" + std::to_string(threads));
    return env;
}

// Starts the engine as a child in its own process group (so that a kill
// reaches everything it starts) that dies with us if we crash.
pid_t spawn_process(std::vector<std::string> args, std::vector<std::string> env) {
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw ExcelError(std::string("表計算エンジンを起動できません: ") + std::strerror(errno));
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::signal(SIGPIPE, SIG_DFL);  // ignoring it is ours, not the engine's
        if (::getppid() != parent) ::_exit(127);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::close_range(3, ~0U, 0);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);  // also from here, so that a kill right away finds the group
    return pid;
}

// A fresh profile costs the engine a restart on its first start; a profile
// set up once (per engine build) and copied for every engine avoids it.
// Returns "" when none can be made; the engine then starts on a fresh one.
fs::path prepared_profile() {
    std::error_code ec;
    const std::string exe = std::string(lo_program_dir) + "/soffice.bin";
    const auto stamp = fs::last_write_time(exe, ec).time_since_epoch().count();
    fs::path ready = engine_root() / ("orvalde-profile-" + std::to_string(::getuid()) + "-" + std::to_string(stamp));
    // Taken up again only as this user left it; otherwise the engine starts
    // on a fresh profile.
    if (!not_own_reason(ready).empty() || !not_own_reason(ready / "user").empty()) return {};
    if (fs::is_directory(ready / "user", ec)) return ready;

    const fs::path staging = engine_root() / ("orvalde-profile-staging-" + unique_suffix());
    fs::create_directories(staging / "tmp", ec);
    if (ec) return {};
    auto args = engine_args(url_of_dir(staging / "profile"));
    args.push_back("--terminate_after_init");
    bool done = false;
    try {
        for (int attempt = 0; attempt < 3 && !done; ++attempt) {
            const pid_t pid = spawn_process(args, engine_env(staging / "tmp"));
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            int status = 0;
            pid_t ended = 0;
            while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ::kill(-pid, SIGKILL);
            if (ended == 0) {
                kill_engine_process(pid);
                ::waitpid(pid, &status, 0);
                break;
            }
            done = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    } catch (const ExcelError&) {
    }
    fs::path result;
    if (done && fs::is_directory(staging / "profile" / "user", ec)) {
        fs::rename(staging / "profile", ready, ec);  // another process may have been first
        if (fs::is_directory(ready / "user", ec)) result = ready;
    }
    fs::remove(single_instance_pipe(staging), ec);
    fs::remove_all(staging, ec);
    return result;
}

}  // namespace

Reference<XComponentContext> local_context() {
    static std::once_flag once;
    static Reference<XComponentContext> context;
    static std::string failure;
    std::call_once(once, [] {
        // The bridge writes to the engine's pipe without MSG_NOSIGNAL: a write
        // to an engine that has just died must fail the call, not end us.
        ::signal(SIGPIPE, SIG_IGN);
        try {
            // The installed ini files describe the office, not a client; name
            // the type and service libraries ourselves.
            const std::string program = url_of_dir(lo_program_dir);
            rtl::Bootstrap::set(OUString("URE_INTERNAL_LIB_DIR"), to_ou(program));
            rtl::Bootstrap::set(OUString("UNO_TYPES"), to_ou(program + "/types.rdb " + program + "/types/offapi.rdb"));
            rtl::Bootstrap::set(OUString("UNO_SERVICES"), to_ou(program + "/services.rdb"));
            context = cppu::defaultBootstrap_InitialComponentContext();
        } catch (const Exception& e) {
            failure = to_utf8(e.Message);
        }
    });
    if (!context.is()) throw ExcelError("表計算エンジン (LibreOffice) との接続の準備ができませんでした: " + failure);
    return context;
}

Engine::Engine(const EngineOptions& options) : threads_(options.threads) {
    const auto started = std::chrono::steady_clock::now();
    remove_leftovers();
    const std::string suffix = unique_suffix();
    dir_ = engine_root() / (std::string(engine_dir_prefix) + suffix);
    pipe_name_ = "orvalde-" + suffix;
    std::error_code ec;
    fs::create_directories(dir_ / "tmp", ec);
    if (!ec) {
        const fs::path prepared = prepared_profile();
        if (!prepared.empty()) fs::copy(prepared, dir_ / "profile", fs::copy_options::recursive, ec);
        if (prepared.empty() || ec) {
            ec.clear();
            fs::remove_all(dir_ / "profile", ec);
            fs::create_directories(dir_ / "profile", ec);
        }
        if (!ec) add_profile_settings(dir_ / "profile" / "user");
    }
    if (ec) throw ExcelError("表計算エンジンの作業フォルダー「" + dir_.string() + "」を作れません: " + ec.message());
    try {
        local_context();
        spawn();
        connect(started + options.start_timeout);
    } catch (...) {
        kill();
        throw;
    }
    // Loaded now, with the engine's start, rather than in the first
    // workbook's step; when it cannot be, reads go over the bridge.
    try {
        reader();
    } catch (const css::uno::Exception&) {
    }
    start_time_ = std::chrono::steady_clock::now() - started;
}

Engine::~Engine() { kill(); }

void Engine::spawn() {
    auto args = engine_args(url_of_dir(dir_ / "profile"));
    args.push_back("--accept=pipe,name=" + pipe_name_ + ";urp;StarOffice.ComponentContext");
    pid_ = spawn_process(std::move(args), engine_env(dir_ / "tmp", threads_));
    reaped_ = false;
}

bool Engine::alive() {
    if (reaped_) return false;
    int status = 0;
    const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) {
        reaped_ = true;
        // Whatever it left in its group goes too.
        ::kill(-pid_, SIGKILL);
        return false;
    }
    return ended == 0;
}

void Engine::connect(std::chrono::steady_clock::time_point deadline) {
    const Reference<XComponentContext> local = local_context();
    const Reference<css::connection::XConnector> connector = css::connection::Connector::create(local);
    const OUString description = to_ou("pipe,name=" + pipe_name_);
    int restarts = 0;
    for (;;) {
        if (!reaped_) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                ::kill(-pid_, SIGKILL);
                if (WIFEXITED(status) && WEXITSTATUS(status) == restart_exit_code && restarts++ < 3) {
                    spawn();
                    continue;
                }
                // It cannot set up its profile in a full temporary folder.
                struct statvfs room {};
                if (::statvfs(dir_.c_str(), &room) == 0 &&
                    static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize < kRoomToStart)
                    throw ExcelError("一時フォルダー「" + dir_.parent_path().string() +
                                     "」の空きが足りないため、表計算エンジン (LibreOffice) を起動できません。");
                throw ExcelError("表計算エンジン (LibreOffice) が起動直後に終了しました (終了コード " +
                                 std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status)) + ")。");
            }
        }
        // The pipe must be our engine's, not one that another user made.
        if (const std::string why = not_own_reason(pipe_file(pipe_name_)); !why.empty())
            throw ExcelError("表計算エンジンの接続口「" + pipe_file(pipe_name_).string() + "」は使えません（" + why +
                             "）。");
        try {
            const Reference<css::connection::XConnection> connection = connector->connect(description);
            const Reference<css::bridge::XBridgeFactory2> factory = css::bridge::BridgeFactory::create(local);
            bridge_ = factory->createBridge(OUString(), OUString("urp"), connection, nullptr);
            context_.set(bridge_->getInstance(OUString("StarOffice.ComponentContext")), UNO_QUERY_THROW);
            desktop_ = css::frame::Desktop::create(context_);
            return;
        } catch (const css::connection::NoConnectException&) {
        } catch (const Exception& e) {
            // The engine accepted but is not ready yet, or went away meanwhile.
            bridge_.clear();
            context_.clear();
        }
        if (std::chrono::steady_clock::now() > deadline)
            throw ExcelError("表計算エンジン (LibreOffice) が時間内に起動しませんでした。");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

const Reference<css::task::XJob>& Engine::reader() {
    if (!reader_tried_) {
        reader_tried_ = true;
        reader_ = load_in_engine_reader(context_);
    }
    return reader_;
}

void Engine::kill() noexcept {
    if (!reaped_) {
        kill_engine_process(pid_);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
    try {
        if (const Reference<css::lang::XComponent> c{bridge_, UNO_QUERY}; c.is()) c->dispose();
    } catch (...) {
    }
    desktop_.clear();
    reader_.clear();
    context_.clear();
    bridge_.clear();
    // The pipes are socket files that outlive the process.
    std::error_code ec;
    try {
        if (!pipe_name_.empty() && not_own_reason(pipe_file(pipe_name_)).empty()) fs::remove(pipe_file(pipe_name_), ec);
        if (!dir_.empty()) fs::remove(single_instance_pipe(dir_), ec);
    } catch (...) {
    }
    if (dir_.empty()) return;
    try {
        remove_save_leftovers(dir_);
    } catch (...) {
    }
    fs::remove_all(dir_, ec);
}

void kill_engine_process(pid_t pid) noexcept {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

}  // namespace orvalde::uno

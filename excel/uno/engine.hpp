// One headless LibreOffice process of our own and the UNO bridge to it.
// Internal to the backend and its test fixtures: this header pulls in UNO.
#pragma once

#include "excel/uno/uno_support.hpp"

#include <com/sun/star/bridge/XBridge.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/task/XJob.hpp>
#include <com/sun/star/uno/Reference.hxx>
#include <com/sun/star/uno/XComponentContext.hpp>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace orvalde::uno {

struct EngineOptions {
    // How long the engine may take from its start to accepting our connection.
    std::chrono::milliseconds start_timeout{90'000};
    // The threads the engine's own thread pool may use (loading and storing
    // in parallel, for one); 0: as many as the machine has cores.
    unsigned threads = 0;
};

class Engine {
public:
    // Starts soffice.bin in its own process group with a private profile and
    // pipe, and connects to it. Throws ExcelError when it cannot.
    explicit Engine(const EngineOptions& options = {});
    // Kills the engine if it is still running.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    const css::uno::Reference<css::uno::XComponentContext>& context() const { return context_; }
    const css::uno::Reference<css::frame::XDesktop2>& desktop() const { return desktop_; }
    pid_t pid() const { return pid_; }
    const std::filesystem::path& private_dir() const { return dir_; }
    // The reader inside this engine's process (in_engine.hpp), loaded at the
    // first call; null when it cannot be, and the backend then reads over
    // the bridge.
    const css::uno::Reference<css::task::XJob>& reader();
    // Time from the first fork to a working connection.
    std::chrono::steady_clock::duration start_time() const { return start_time_; }

    // False once the process has ended (reaps it if it has).
    bool alive();
    // Kills the whole process group at once, reaps it, drops the bridge and
    // removes the pipe and the private folder. Idempotent, never throws.
    void kill() noexcept;

private:
    void spawn();
    void connect(std::chrono::steady_clock::time_point deadline);

    std::filesystem::path dir_;  // private folder: profile/ and tmp/
    std::string pipe_name_;
    unsigned threads_ = 0;
    pid_t pid_ = -1;
    bool reaped_ = true;
    std::chrono::steady_clock::duration start_time_{};
    css::uno::Reference<css::bridge::XBridge> bridge_;
    css::uno::Reference<css::uno::XComponentContext> context_;
    css::uno::Reference<css::frame::XDesktop2> desktop_;
    css::uno::Reference<css::task::XJob> reader_;
    bool reader_tried_ = false;
};

// The local UNO context of this process (bootstrapped once).
css::uno::Reference<css::uno::XComponentContext> local_context();

// The folder, the user's own, under which every engine keeps its private
// folder; the prefix marks the processes as ours. Throws ExcelError when
// none can be made.
std::filesystem::path engine_root();
inline constexpr const char* engine_dir_prefix = "orvalde-uno-";

// The socket file through which engines on the same profile find each other.
std::filesystem::path single_instance_pipe(const std::filesystem::path& private_dir);

// Whether an engine of ours runs on the private folder at this path.
bool engine_running_on(const std::filesystem::path& private_dir);

// The text of a process's file under /proc ("" when it cannot be read): the
// process may end while it is read, which a stream would throw for.
std::string read_process_file(const std::filesystem::path& file) noexcept;

// Ends an engine process at once, with whatever it started in its process
// group (the engine leads its own group).
void kill_engine_process(pid_t pid) noexcept;

}  // namespace orvalde::uno

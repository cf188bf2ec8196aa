// A run on a thread of its own, so that the windows keep answering; what it
// reports comes back to the windows' thread.
#pragma once

#include "core/run_control.hpp"
#include "core/run_request.hpp"
#include "core/run_summary.hpp"
#include "app/session.hpp"

#include <functional>
#include <memory>
#include <thread>

class QObject;

namespace orvalde {
class Trial;
}  // namespace orvalde

namespace orvalde::app {

class BackgroundRun {
public:
    // Called on the windows' thread, in order; any may be empty.
    struct Events {
        std::function<void(std::size_t total)> started;
        std::function<void(std::size_t index, const std::string& workbook)> workbook_started;
        std::function<void(std::size_t done)> workbook_ended;
        std::function<void(const RunSummary& summary)> finished;
        // A trial's copies and results, just before finished.
        std::function<void(std::shared_ptr<Trial> trial)> trial_ended;
    };

    // Starts the run at once. `options` is called on the run's thread (it
    // reads the options file; what it throws ends the run as a failure).
    // With a spare engine the run goes on its thread and takes its engine;
    // without, it goes on a thread of its own and uses `host`. The console
    // lines go to std::cout and std::cerr.
    // With `trial`, the run is a trial on copies of the workbooks (see Trial).
    BackgroundRun(RunRequest request, std::function<RunOptions()> options, ExcelHost& host,
                  std::unique_ptr<SpareEngine> spare, Events events, bool trial = false);
    // Aborts a run still going and waits for its thread: its engine is ended.
    // Not from within one of the events.
    ~BackgroundRun();
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    RunControl& control() { return control_; }

private:
    void work(const RunRequest& request, const std::function<RunOptions()>& options, ExcelHost& host,
              const HostFactory& factory);
    // Queues `call` to the windows' thread.
    void post(std::function<void()> call);

    Events events_;
    bool trial_ = false;
    RunControl control_;
    std::unique_ptr<QObject> mailbox_;    // lives on the windows' thread; goes after the run's thread
    std::unique_ptr<SpareEngine> spare_;  // the run's thread when there is one
    std::thread thread_;                  // else this
};

}  // namespace orvalde::app

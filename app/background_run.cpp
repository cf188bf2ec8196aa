/*
 * Carries out one run or trial off the windows' thread and sends its reports back as queued calls.
 * The constructor hands work() to the spare engine's thread or to a new one; work() reads the
 * options, picks the engine, runs, and posts each event through the mailbox object. The destructor
 * relies on the order abort, wait, drop the mailbox, since the run posts to it until its thread
 * ends.
 */
#include "app/background_run.hpp"

#include "core/run.hpp"
#include "core/trial_run.hpp"

#include <QMetaObject>
#include <QObject>

#include <iostream>
#include <utility>

namespace orvalde::app {

BackgroundRun::BackgroundRun(RunRequest request, std::function<RunOptions()> options, ExcelHost& host,
                             std::unique_ptr<SpareEngine> spare, Events events, bool trial)
    : events_(std::move(events)), trial_(trial), mailbox_(std::make_unique<QObject>()), spare_(std::move(spare)) {
    // Started in the body, not the initializer list, so that work() finds every member
    // constructed. `host` is held by reference and must outlive the run.
    if (spare_) {
        spare_->run([this, request = std::move(request), options = std::move(options),
                     &host](const HostFactory& make_host) { work(request, options, host, make_host); });
        return;
    }
    thread_ = std::thread([this, request = std::move(request), options = std::move(options), &host] {
        work(request, options, host, {});
    });
}

BackgroundRun::~BackgroundRun() {
    control_.abort();
    spare_.reset();  // waits for the run on its thread
    if (thread_.joinable()) thread_.join();
    // Reports still queued go with the mailbox.
    mailbox_.reset();
}

void BackgroundRun::post(std::function<void()> call) {
    QMetaObject::invokeMethod(mailbox_.get(), std::move(call), Qt::QueuedConnection);
}

void BackgroundRun::work(const RunRequest& request, const std::function<RunOptions()>& options, ExcelHost& host,
                         const HostFactory& factory) {
    RunSummary summary;
    try {
        // Called inside the try, so that unreadable options still end in a finished event.
        RunOptions run_options = options ? options() : RunOptions{};
        run_options.progress.started = [this](std::size_t total) {
            if (events_.started) post([this, total] { events_.started(total); });
        };
        run_options.progress.workbook_started = [this](std::size_t index, const std::string& workbook) {
            // `workbook` is copied into the call, which runs after this reference may be gone.
            if (events_.workbook_started) post([this, index, workbook] { events_.workbook_started(index, workbook); });
        };
        run_options.progress.workbook_ended = [this](std::size_t done) {
            if (events_.workbook_ended) post([this, done] { events_.workbook_ended(done); });
        };
        // Made, used and ended on this thread.
        const std::unique_ptr<ExcelHost> own_host = factory ? factory() : nullptr;
        ExcelHost& engine = own_host ? *own_host : host;
        if (trial_) {
            // Shared, because the queued call outlives this scope and its receiver may keep the
            // trial.
            auto trial = std::make_shared<Trial>(request, engine, control_, run_options, std::cout, std::cerr);
            summary = trial->summary();
            if (events_.trial_ended) post([this, trial] { events_.trial_ended(trial); });
        } else {
            summary = controlled_run(request, engine, control_, run_options, std::cout, std::cerr);
        }
    } catch (const std::exception& e) {
        summary.end = RunEnd::failed;
        summary.error = e.what();
        report_failure(std::cout, std::cerr, e.what());
    }
    // Posted on success and failure alike, after own_host is destroyed and behind the reports
    // queued earlier.
    if (events_.finished) post([this, summary] { events_.finished(summary); });
}

}  // namespace orvalde::app

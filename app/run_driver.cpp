#include "app/run_driver.hpp"

#include "app/background_run.hpp"
#include "app/session.hpp"

#include "settings/settings.hpp"
#include "app/stored_options.hpp"
#include "core/run.hpp"
#include "core/trial_run.hpp"
#include "ui/main_window.hpp"
#include "ui/progress_window.hpp"

#include <QAction>
#include <QMainWindow>
#include <QWidget>

#include <filesystem>

namespace orvalde::app {

namespace {

// The run reaches the settings files through the settings library.
RunSettings stored_settings() {
    return RunSettings{[] { return settings::resolve_macro_book_path(); },
                       [](const MacroNames& names) { settings::save_macro_names(names); }};
}

QString trial_gone() { return QStringLiteral("試し実行の結果はもうありません（次の実行が始まりました）。"); }

}  // namespace

RunDriver::RunDriver(ui::MainWindow* window, Session& session) : QObject(window), window_(window), session_(session) {
    setObjectName(QStringLiteral("run_driver"));
    connect(window, &ui::MainWindow::runRequested, this, &RunDriver::start);
    connect(window, &ui::MainWindow::trialRequested, this, &RunDriver::start_trial);
}

// The window's widgets may be gone already: only the run is ended here.
RunDriver::~RunDriver() { run_.reset(); }

void RunDriver::start(const MacroNames& names, const std::string& sheet_name) { begin(names, sheet_name, false); }

void RunDriver::start_trial(const MacroNames& names, const std::string& sheet_name) { begin(names, sheet_name, true); }

void RunDriver::begin(const MacroNames& names, const std::string& sheet_name, bool trial) {
    if (running_) return;
    run_.reset();  // the last run's thread has ended
    trial_.reset();
    if (progress_) progress_->withdraw_apply(trial_gone());
    running_ = true;
    window_->set_run_controls_enabled(false);

    auto* progress = new ui::ProgressWindow(window_, second_press_after);
    connect(progress, &ui::ProgressWindow::stopRequested, this, [this] {
        if (run_) run_->control().request_stop();
    });
    connect(progress, &ui::ProgressWindow::abortRequested, this, [this] {
        if (run_) run_->control().abort();
    });
    if (trial) progress->set_trial();
    progress_ = progress;
    QPointer<ui::ProgressWindow> shown = progress;
    BackgroundRun::Events events;
    events.started = [shown](std::size_t total) {
        if (shown) shown->started(total);
    };
    events.workbook_started = [shown](std::size_t index, const std::string& workbook) {
        if (shown) shown->workbook_started(index, workbook);
    };
    events.workbook_ended = [shown](std::size_t done) {
        if (shown) shown->workbook_ended(done);
    };
    events.finished = [this](const RunSummary& summary) { finish(summary); };
    events.trial_ended = [this](std::shared_ptr<Trial> ended) { trial_ = std::move(ended); };
    // The run list as it is now: the selection dialog may change it meanwhile.
    RunRequest request{names, sheet_name, session_.Apply_files, std::filesystem::current_path(), stored_settings()};
    // The run takes the spare engine started for it (or one started now).
    prepare_spare(session_);
    // Read on the run's thread, at its start. Engines beyond the first are
    // taken from the spares started for them, or made on threads of their
    // own.
    auto options = [factory = session_.run_host, spares = session_.lane_spares] {
        RunOptions stored = stored_run_options();
        stored.engine_factory = factory;
        stored.lane_spares = spares;
        return stored;
    };
    run_ = std::make_unique<BackgroundRun>(std::move(request), std::move(options), session_.host,
                                           std::move(session_.spare), std::move(events), trial);
}

void RunDriver::abort_and_wait() {
    // The thread is waited for here; its reports, queued or not, are dropped.
    run_.reset();
    if (!running_) return;
    running_ = false;
    if (progress_) progress_->deleteLater();
    window_->set_run_controls_enabled(true);
}

void RunDriver::finish(const RunSummary& summary) {
    running_ = false;
    prepare_spare(session_);  // for the next run
    window_->set_run_controls_enabled(true);
    if (!progress_) return;
    progress_->finished(summary);
    if (!trial_ || trial_->saved() == 0) return;
    std::weak_ptr<Trial> trial = trial_;
    progress_->offer_apply(trial_->saved(), [trial] {
        const auto kept = trial.lock();
        if (!kept) return trial_gone();
        try {
            const RunOptions stored = stored_run_options();
            return QString::fromStdString(apply_report(kept->apply(stored.backups, stored.lock_folder)));
        } catch (const std::exception& e) {
            return QStringLiteral("試し実行の結果を保存できません: ") + QString::fromStdString(e.what());
        }
    });
}

ui::ProgressWindow* RunDriver::progress_window() const { return progress_; }

RunDriver* run_driver(QMainWindow* window) {
    return window->findChild<RunDriver*>(QString(), Qt::FindDirectChildrenOnly);
}

}  // namespace orvalde::app

// The run as the main window starts it: on a thread of its own, with the
// controls that would change it disabled meanwhile, and a progress window.
#pragma once

#include "ui/background_run.hpp"
#include "ui/session.hpp"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>
#include <vector>

class QAction;
class QMainWindow;
class QWidget;

namespace orvalde::ui {

class ProgressWindow;

class RunDriver : public QObject {
public:
    // A child of `window`; while a run goes on, `controls` and `entries`
    // are disabled.
    RunDriver(QMainWindow* window, Session& session, std::vector<QWidget*> controls, std::vector<QAction*> entries);
    // A run still going is aborted and waited for: its engine is ended.
    ~RunDriver() override;

    bool running() const { return running_; }
    // Starts a run of the fields' values over the session's run list, with
    // the stored options. Does nothing while a run goes on.
    void start(const MacroNames& names, const std::string& sheet_name);
    // Ends a run going on at once (its engine too) and waits for it.
    void abort_and_wait();

    // The progress window of the last run, until it is closed.
    ProgressWindow* progress_window() const;
    // How long after the first press of 中止 a second one ends the engine.
    std::chrono::milliseconds second_press_after{3000};

private:
    void set_controls_enabled(bool enabled);
    void finish(const RunSummary& summary);

    QMainWindow* window_;
    Session& session_;
    std::vector<QWidget*> controls_;
    std::vector<QAction*> entries_;
    bool running_ = false;
    std::unique_ptr<BackgroundRun> run_;
    QPointer<ProgressWindow> progress_;
};

// The main window's driver.
RunDriver* run_driver(QMainWindow* window);

}  // namespace orvalde::ui

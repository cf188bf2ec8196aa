// The run as the main window starts it: on a thread of its own, with the
// controls that would change it disabled meanwhile, and a progress window.
#pragma once

// The run's own headers stay out of here: moc reads what this includes.
#include "text/macro_names.hpp"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>
#include <string>

class QMainWindow;

namespace orvalde {
struct RunSummary;
class Trial;
}  // namespace orvalde

namespace orvalde::ui {
class MainWindow;
class ProgressWindow;
}  // namespace orvalde::ui

namespace orvalde::app {

class BackgroundRun;
struct Session;

class RunDriver : public QObject {
    Q_OBJECT

public:
    // A child of `window`, whose 実行 starts its runs; while a run goes on,
    // the window's controls that would change it are disabled.
    RunDriver(ui::MainWindow* window, Session& session);
    // A run still going is aborted and waited for: its engine is ended.
    ~RunDriver() override;

    bool running() const { return running_; }
    // Starts a run of the fields' values over the session's run list, with
    // the stored options. Does nothing while a run goes on.
    void start(const orvalde::MacroNames& names, const std::string& sheet_name);
    // The same as a trial on copies of the workbooks; its progress window
    // offers 適用 for what it saved.
    void start_trial(const orvalde::MacroNames& names, const std::string& sheet_name);
    // Ends a run going on at once (its engine too) and waits for it.
    void abort_and_wait();

    // The progress window of the last run, until it is closed.
    ui::ProgressWindow* progress_window() const;
    // How long after the first press of 中止 a second one ends the engine.
    std::chrono::milliseconds second_press_after{3000};

private:
    void begin(const orvalde::MacroNames& names, const std::string& sheet_name, bool trial);
    void finish(const RunSummary& summary);

    ui::MainWindow* window_;
    Session& session_;
    bool running_ = false;
    std::unique_ptr<BackgroundRun> run_;
    std::shared_ptr<Trial> trial_;  // the last trial's copies, until the next run
    QPointer<ui::ProgressWindow> progress_;
};

// The main window's driver.
RunDriver* run_driver(QMainWindow* window);

}  // namespace orvalde::app

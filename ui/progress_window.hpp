// The progress window of a run: a small window of its own beside the main
// window, with the workbooks done, the one in hand, the time gone and left,
// and 中止. It closes by itself when the run ends well without changing a
// cell, and otherwise shows the summary: what went wrong, the cells changed
// per workbook and a button that opens the change report.
#pragma once

#include "core/run_summary.hpp"

#include <QElapsedTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <string>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace orvalde::ui {

class ProgressWindow : public QWidget {
    Q_OBJECT

public:
    // 中止 asks the run to stop after the workbook in hand (stopRequested);
    // pressed again once `second_press_after` has passed without the run
    // ending, it asks to end its engine (abortRequested).
    ProgressWindow(QWidget* owner, std::chrono::milliseconds second_press_after);

    // The run's reports, on the windows' thread.
    void started(std::size_t total);
    void workbook_started(std::size_t index, const std::string& workbook);
    void workbook_ended(std::size_t done);
    void finished(const RunSummary& summary);

    // A trial run's window: its summary says that nothing was written, and it
    // stays open. Before the run ends.
    void set_trial() { trial_ = true; }
    // After a trial's end: 適用 saves its results over the originals through
    // `apply`, which returns what it did, shown in the summary.
    void offer_apply(std::size_t workbooks, std::function<QString()> apply);
    // The offer ends (the trial's copies are gone), saying why.
    void withdraw_apply(const QString& why);

    // How the report (its path) is opened; by default by open_report. When
    // it cannot (false), the report's path is shown to be copied.
    void set_opener(std::function<bool(const QString&)> opener) { opener_ = std::move(opener); }

signals:
    void stopRequested();
    void abortRequested();

protected:
    // While the run goes on the window stays: 中止 is the way to end it.
    void closeEvent(QCloseEvent* event) override;

private:
    void press_stop();
    void show_times();
    void show_count();
    void show_beside_owner();
    void show_status(const QString& text);

    std::chrono::milliseconds second_press_after_;
    bool running_ = true;
    bool stop_pressed_ = false;
    bool trial_ = false;
    std::size_t total_ = 0, done_ = 0;
    QElapsedTimer elapsed_;
    qint64 last_end_ms_ = 0;

    QLabel* workbook_;
    QProgressBar* bar_;
    QLabel* count_label_;
    QLabel* elapsed_label_;
    QLabel* remaining_label_;
    QLabel* status_;
    QPushButton* stop_button_;
    QPlainTextEdit* summary_;
    QPushButton* report_button_;
    QPushButton* apply_button_;
    QPushButton* close_button_;
    std::function<bool(const QString&)> opener_;
    QTimer* ticker_;
};

}  // namespace orvalde::ui

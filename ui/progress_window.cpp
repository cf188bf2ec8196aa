/*
 * Shows the progress of one run and then turns into the window with its result. started sets the
 * total, workbook_started and workbook_ended follow the workbooks, and finished switches to the
 * summary; a run refused early goes straight to finished. The flag running_ divides the two
 * phases: while it is set, closing is ignored and the stop button works, and afterwards closing
 * deletes the window. One timer, restarted by started, feeds both the elapsed time and the
 * estimate.
 */
#include "ui/progress_window.hpp"

#include "ui/message_box.hpp"
#include "ui/report_opener.hpp"

#include <QCloseEvent>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace orvalde::ui {

namespace {

// Whole seconds, rounded down: 65,000 ms gives 1:05 and 3,725,000 ms gives 1:02:05. The hours
// appear only from one hour on.
QString clock_text(qint64 ms) {
    const qint64 s = ms / 1000;
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(s / 3600)
            .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QLabel* named_label(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// The workbooks whose cells or sheets the macros changed, a line each; then
// those where nothing changed in what was compared, but not all was.
std::vector<std::string> change_lines(const RunSummary& summary) {
    std::vector<std::string> lines, uncompared;
    for (const auto& c : summary.changes) {
        // A workbook without a found change gets no line among the changed ones; it is named in
        // the second group if part of it was not compared, and otherwise left out.
        if (c.cells == 0 && c.sheets == 0) {
            if (!c.compared_all) uncompared.push_back(c.workbook);
            continue;
        }
        std::string line = c.workbook + ": 変更 " + std::to_string(c.cells) + " セル";
        if (c.sheets > 0) line += "、シート " + std::to_string(c.sheets);
        if (!c.compared_all) line += "（一部は比較していません）";
        lines.push_back(line);
    }
    // A heading is added only to a group that has lines. If both are empty the result is too,
    // which finished takes as nothing to report.
    if (!lines.empty()) lines.insert(lines.begin(), "マクロが変更したブック:");
    if (!uncompared.empty()) {
        if (!lines.empty()) lines.emplace_back();
        lines.emplace_back("比較していないシートがあるブック（変更の一覧にシート名があります）:");
        lines.insert(lines.end(), uncompared.begin(), uncompared.end());
    }
    return lines;
}

}  // namespace

ProgressWindow::ProgressWindow(QWidget* owner, std::chrono::milliseconds second_press_after)
    : QWidget(owner, Qt::Window), second_press_after_(second_press_after) {
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("実行中"));

    auto* layout = new QVBoxLayout(this);
    workbook_ = named_label("workbook", this);
    workbook_->setText(QStringLiteral("ブック："));
    workbook_->setMinimumWidth(320);
    layout->addWidget(workbook_);
    // The count stands beside the bar: written on the bar, the edge of the
    // filled part cuts through it.
    auto* progress = new QHBoxLayout;
    bar_ = new QProgressBar(this);
    bar_->setTextVisible(false);
    // A range of 0 to 0 makes the bar show "busy". started replaces it, and finished knows a run
    // that never got that far by the maximum still being 0.
    bar_->setRange(0, 0);
    progress->addWidget(bar_, 1);
    count_label_ = named_label("count", this);
    progress->addWidget(count_label_);
    layout->addLayout(progress);
    auto* times = new QHBoxLayout;
    elapsed_label_ = named_label("elapsed", this);
    remaining_label_ = named_label("remaining", this);
    times->addWidget(elapsed_label_);
    times->addStretch();
    times->addWidget(remaining_label_);
    layout->addLayout(times);
    status_ = named_label("status", this);
    status_->setWordWrap(true);
    status_->hide();
    layout->addWidget(status_);
    summary_ = new QPlainTextEdit(this);
    summary_->setObjectName(QStringLiteral("summary"));
    summary_->setReadOnly(true);
    summary_->setMinimumHeight(120);
    summary_->hide();
    layout->addWidget(summary_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    stop_button_ = new QPushButton(QStringLiteral("中止"), this);
    connect(stop_button_, &QPushButton::clicked, this, [this] { press_stop(); });
    buttons->addWidget(stop_button_);
    report_button_ = new QPushButton(QStringLiteral("変更の一覧を開く"), this);
    report_button_->setObjectName(QStringLiteral("open_report"));
    report_button_->hide();
    buttons->addWidget(report_button_);
    apply_button_ = new QPushButton(QStringLiteral("適用"), this);
    apply_button_->setObjectName(QStringLiteral("apply_trial"));
    apply_button_->hide();
    buttons->addWidget(apply_button_);
    // finished opens the report through this member and falls back to showing the path when it
    // returns false.
    opener_ = [](const QString& path) { return open_report(path); };
    close_button_ = new QPushButton(QStringLiteral("閉じる"), this);
    connect(close_button_, &QPushButton::clicked, this, [this] { close(); });
    close_button_->hide();
    buttons->addWidget(close_button_);
    layout->addLayout(buttons);

    ticker_ = new QTimer(this);
    connect(ticker_, &QTimer::timeout, this, [this] { show_times(); });
    elapsed_.start();
    // The tick moves the times on while a long workbook reports nothing.
    ticker_->start(1000);
    show_times();
}

// Neither done_ nor running_ is set here, so a window serves a single run. Restarting the clock
// keeps the wait before this call out of the pace.
void ProgressWindow::started(std::size_t total) {
    total_ = total;
    bar_->setRange(0, static_cast<int>(total));
    bar_->setValue(0);
    show_count();
    elapsed_.restart();
    last_end_ms_ = 0;
    show_times();
    show_beside_owner();
}

void ProgressWindow::show_count() { count_label_->setText(QStringLiteral("%1 / %2").arg(done_).arg(total_)); }

void ProgressWindow::workbook_started(std::size_t, const std::string& workbook) {
    workbook_->setText(QStringLiteral("ブック：") + QString::fromStdString(workbook));
}

void ProgressWindow::workbook_ended(std::size_t done) {
    done_ = done;
    bar_->setValue(static_cast<int>(done));
    show_count();
    // Taken before show_times, which works out the pace from it. Note that done is the number of
    // workbooks ended so far, not the index of one.
    last_end_ms_ = elapsed_.elapsed();
    show_times();
}

void ProgressWindow::finished(const RunSummary& summary) {
    // Cleared first: from here on show_times leaves the estimate alone, closing is allowed, and a
    // second-press timer still pending does nothing.
    running_ = false;
    ticker_->stop();
    // A run refused before its start never set the bar's range: it would go
    // on showing "busy".
    if (bar_->maximum() == 0) {
        bar_->setRange(0, 1);
        bar_->setValue(0);
    }
    show_times();
    std::vector<std::string> lines = summary_lines(summary);
    if (trial_)
        lines.insert(lines.begin(),
                     "試し実行でした。作業フォルダーのブックには何も書いていません（ブックのコピーに実行しました）。");
    const std::vector<std::string> changes = change_lines(summary);
    // With nothing to tell, the window goes away by itself. A trial has its own first line, so its
    // window stays. Deletion is put off to the event loop, as the caller may still be using the
    // window.
    if (lines.empty() && changes.empty()) {
        hide();
        deleteLater();
        return;
    }
    setWindowTitle(QStringLiteral("実行結果"));
    if (!lines.empty() && !changes.empty()) lines.emplace_back();
    lines.insert(lines.end(), changes.begin(), changes.end());
    if (!summary.change_report.empty()) {
        const QString report = QString::fromStdString(summary.change_report);
        connect(report_button_, &QPushButton::clicked, this, [this, report] {
            // Nothing opened it: the user opens it from its path.
            if (opener_(report)) return;
            const std::string path = QDir::toNativeSeparators(report).toStdString();
            show_copyable(this, "変更の一覧",
                          "変更の一覧を開くプログラムが見つかりません。変更の一覧はここにあります:\n" + path, path);
        });
        report_button_->show();
    }
    QString text;
    for (const auto& line : lines) text += QString::fromStdString(line) + QLatin1Char('\n');
    summary_->setPlainText(text.trimmed());
    summary_->show();
    status_->hide();
    stop_button_->hide();
    close_button_->show();
    remaining_label_->clear();
    // Needed for a run refused before its start, whose window started never showed.
    show_beside_owner();
}

// Call it after finished, which replaces the summary's text, and only once, since each call
// connects a further slot to the button.
void ProgressWindow::offer_apply(std::size_t workbooks, std::function<QString()> apply) {
    apply_button_->setText(QStringLiteral("適用（%1 件のブックに保存）").arg(workbooks));
    connect(apply_button_, &QPushButton::clicked, this, [this, apply = std::move(apply)] {
        // Disabled before the work begins, so a second click cannot apply twice; withdraw_apply
        // also reads the disabled state as "already used".
        apply_button_->setEnabled(false);
        summary_->appendPlainText(QStringLiteral("\n") + apply());
    });
    apply_button_->show();
}

void ProgressWindow::withdraw_apply(const QString& why) {
    // Nothing to withdraw if it was never offered or is already used. isHidden asks about the
    // button itself; isVisible would also be false whenever the whole window is hidden.
    if (apply_button_->isHidden() || !apply_button_->isEnabled()) return;
    apply_button_->setEnabled(false);
    summary_->appendPlainText(QStringLiteral("\n") + why);
}

void ProgressWindow::closeEvent(QCloseEvent* event) {
    if (running_) {
        event->ignore();
        return;
    }
    event->accept();
    // The window has no delete-on-close attribute, so it is deleted here, once control is back in
    // the event loop.
    deleteLater();
}

void ProgressWindow::press_stop() {
    if (!running_) return;
    if (!stop_pressed_) {
        stop_pressed_ = true;
        emit stopRequested();
        stop_button_->setEnabled(false);
        show_status(QStringLiteral("処理中のブックが終わったところで中止します。"));
        // The button stays disabled for this while, so a double click cannot pass for the second
        // press. Having the window as context drops the timer if the window is deleted first.
        QTimer::singleShot(second_press_after_, this, [this] {
            if (!running_) return;
            stop_button_->setEnabled(true);
            show_status(
                QStringLiteral("処理中のブックが終わりません。もう一度「中止」を押すと表計算エンジンを終了します"
                               "（このブックは保存されず、元のまま残ります）。"));
        });
        return;
    }
    // Only a second press gets here, after the timer has enabled the button again.
    emit abortRequested();
    stop_button_->setEnabled(false);
    show_status(QStringLiteral("表計算エンジンを終了しています。"));
}

void ProgressWindow::show_status(const QString& text) {
    status_->setText(text);
    status_->show();
    // A longer text wraps onto more lines: the window grows to show them all.
    layout()->activate();
    // The wrapped text makes the height depend on the width, so it is asked for at the present
    // width. The window only grows; a shorter text later does not shrink it.
    const int needed = hasHeightForWidth() ? heightForWidth(width()) : sizeHint().height();
    if (needed > height()) resize(width(), needed);
}

void ProgressWindow::show_times() {
    const qint64 now = elapsed_.elapsed();
    elapsed_label_->setText(QStringLiteral("経過時間：") + clock_text(now));
    if (!running_) return;
    // Before the first workbook ends there is no pace, and the division below would be by zero.
    if (done_ == 0 || total_ == 0) {
        remaining_label_->setText(QStringLiteral("残り時間：計算中"));
        return;
    }
    // The pace so far, less what the workbook in hand has already taken.
    const qint64 per_workbook = last_end_ms_ / static_cast<qint64>(done_);
    // With 3 of 10 done, the last at 60 s, the pace is 20 s and 7 workbooks need 140 s; at 65 s
    // the 5 s already spent come off, leaving 135 s, shown as 2:15. Once all are done the result
    // is zero or less and falls under the 1000 ms limit.
    const qint64 left = per_workbook * static_cast<qint64>(total_ - done_) - (now - last_end_ms_);
    // Past the estimate: the workbook in hand takes longer than the others did.
    remaining_label_->setText(left < 1000 ? QStringLiteral("残り時間：まもなく終了")
                                          : QStringLiteral("残り時間：約 ") + clock_text(left));
}

// Places the window only when it is not visible, so one the user has moved stays where it is when
// finished calls this again. It opens 10 pixels to the right of the owner's frame; without an
// owner the window system chooses the place.
void ProgressWindow::show_beside_owner() {
    if (!isVisible()) {
        adjustSize();
        if (QWidget* owner = parentWidget()) move(owner->frameGeometry().topRight() + QPoint(10, 0));
        show();
    }
}

}  // namespace orvalde::ui

// The console's lines in a window of their own (コンソール): what the program
// writes to std::cout and std::cerr, also from a run's threads, shown as it
// is written, while the streams still get it. A program started without a
// console (from a desktop or the Start menu) has its lines there.
#pragma once

#include <QWidget>

#include <memory>

class QPlainTextEdit;

namespace orvalde::ui {

class ConsoleWindow : public QWidget {
    Q_OBJECT

public:
    // Takes std::cout and std::cerr over until it goes; hidden until shown.
    // With `show_on_error`, a line on the error stream shows it.
    explicit ConsoleWindow(bool show_on_error = false);
    // The streams get their own buffers back (see Tee::release). Whoever
    // writes to them on other threads must have ended.
    ~ConsoleWindow() override;
    ConsoleWindow(const ConsoleWindow&) = delete;
    ConsoleWindow& operator=(const ConsoleWindow&) = delete;

    // Shows it under `main` (the progress window goes beside it) and raises it.
    void show_below(QWidget* main);
    // Everything shown so far, as plain text.
    QString text() const;

    struct Shared;
    class Tee;

private:
    // Takes what the streams wrote and appends it, errors marked.
    void take();

    std::shared_ptr<Shared> shared_;
    Tee* out_;  // see Tee::release
    Tee* err_;
    QPlainTextEdit* view_;
    QWidget* below_ = nullptr;
    bool show_on_error_;
};

}  // namespace orvalde::ui

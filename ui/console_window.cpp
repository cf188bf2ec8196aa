#include "ui/console_window.hpp"

#include <QMetaObject>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QVBoxLayout>

#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace orvalde::ui {

// What the streams wrote and the window has not taken yet, in order; the
// window is told once per batch, on its own thread.
struct ConsoleWindow::Shared {
    std::mutex mutex;
    std::vector<std::pair<bool, std::string>> pieces;  // (error stream, bytes)
    bool told = false;
    ConsoleWindow* window = nullptr;  // none once it goes

    void add(bool error, const char* bytes, std::size_t count) {
        const std::lock_guard lock(mutex);
        if (!window || count == 0) return;
        if (pieces.empty() || pieces.back().first != error) pieces.emplace_back(error, std::string());
        pieces.back().second.append(bytes, count);
        if (told) return;
        told = true;
        QMetaObject::invokeMethod(
            window, [target = window] { target->take(); }, Qt::QueuedConnection);
    }
};

// A stream's buffer that hands everything on to the buffer it replaces and
// to the window.
class ConsoleWindow::Tee : public std::streambuf {
public:
    Tee(std::ostream& stream, bool error, std::shared_ptr<Shared> shared)
        : stream_(stream), error_(error), shared_(std::move(shared)), target_(stream.rdbuf()) {
        stream_.flush();
        stream_.rdbuf(this);
    }
    Tee(const Tee&) = delete;
    Tee& operator=(const Tee&) = delete;

    // Gives the stream its buffer back and goes, unless another buffer was
    // put over this one meanwhile and may still hand on to it: then this one
    // stays, handing on to the stream's buffer alone.
    static void release(Tee* tee) {
        if (tee->stream_.rdbuf() == tee) {
            tee->stream_.rdbuf(tee->target_);
            delete tee;
            return;
        }
        // Kept to the end, since the streams are flushed after main.
        static auto* const stranded = new std::vector<Tee*>;
        stranded->push_back(tee);
    }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        shared_->add(error_, &byte, 1);
        return target_ ? target_->sputc(byte) : c;
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        shared_->add(error_, text, static_cast<std::size_t>(count));
        return target_ ? target_->sputn(text, count) : count;
    }
    int sync() override { return target_ ? target_->pubsync() : 0; }

private:
    std::ostream& stream_;
    bool error_;
    std::shared_ptr<Shared> shared_;
    std::streambuf* target_;
};

ConsoleWindow::ConsoleWindow(bool show_on_error)
    : QWidget(nullptr, Qt::Window), shared_(std::make_shared<Shared>()), show_on_error_(show_on_error) {
    setWindowTitle(QStringLiteral("コンソール"));
    setObjectName(QStringLiteral("console_window"));
    setAttribute(Qt::WA_QuitOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new QPlainTextEdit(this);
    view_->setObjectName(QStringLiteral("console"));
    view_->setReadOnly(true);
    view_->setLineWrapMode(QPlainTextEdit::NoWrap);
    view_->setMaximumBlockCount(10000);  // the newest lines of a long session
    layout->addWidget(view_);
    resize(520, 220);
    shared_->window = this;
    out_ = new Tee(std::cout, false, shared_);
    err_ = new Tee(std::cerr, true, shared_);
}

ConsoleWindow::~ConsoleWindow() {
    // No more calls (what is queued goes with this), then the streams.
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->window = nullptr;
    }
    Tee::release(err_);
    Tee::release(out_);
}

void ConsoleWindow::show_below(QWidget* main) {
    below_ = main;
    if (main) move(main->frameGeometry().left(), main->frameGeometry().bottom() + 1);
    show();
    raise();
}

QString ConsoleWindow::text() const { return view_->toPlainText(); }

void ConsoleWindow::take() {
    std::vector<std::pair<bool, std::string>> pieces;
    {
        const std::lock_guard lock(shared_->mutex);
        pieces.swap(shared_->pieces);
        shared_->told = false;
    }
    QScrollBar* bar = view_->verticalScrollBar();
    const bool at_end = bar->value() == bar->maximum();
    QTextCursor cursor(view_->document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat plain, error;
    error.setForeground(QColor(0xB0, 0x00, 0x20));
    bool any_error = false;
    for (const auto& [is_error, bytes] : pieces) {
        cursor.insertText(QString::fromStdString(bytes), is_error ? error : plain);
        any_error = any_error || is_error;
    }
    if (at_end) bar->setValue(bar->maximum());
    if (any_error && show_on_error_ && !isVisible()) show_below(below_);
}

}  // namespace orvalde::ui

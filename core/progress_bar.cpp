/*
 * Keeps a one-line bar apart from ordinary output: text sent through either wrapped stream wipes
 * the bar first, while the bar itself goes straight to the unwrapped error stream and returns only
 * at the next draw.
 */
#include "core/progress_bar.hpp"

#include <string>
#include <utility>

namespace orvalde {

WipingBuffer::int_type WipingBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    before_();
    return target_->sputc(traits_type::to_char_type(c));
}

std::streamsize WipingBuffer::xsputn(const char* text, std::streamsize count) {
    if (count > 0) before_();
    return target_->sputn(text, count);
}

int WipingBuffer::sync() { return target_->pubsync(); }

void ProgressBar::hook(RunProgress& progress) {
    progress.started = [this](std::size_t total) {
        total_ = total;
        draw(0);
    };
    progress.workbook_ended = [this](std::size_t done) { draw(done); };
}

void ProgressBar::wipe() {
    if (!shown_) return;
    shown_ = false;
    // Blanks 54 columns: 33 for brackets, marks and a space, 21 for the counts and percentage.
    err_ << '\r' << std::string(width + 24, ' ') << '\r' << std::flush;
}

void ProgressBar::draw(std::size_t done) {
    if (total_ == 0) return;
    out_.flush();
    // Rounded down: 3 of 8 gives 11 marks and 37%.
    const std::size_t filled = done * width / total_;
    err_ << "\r[" << std::string(filled, '#') << std::string(width - filled, '-') << "] " << done << '/' << total_
         << ' ' << (done * 100 / total_) << '%' << std::flush;
    shown_ = true;
}

}  // namespace orvalde

// The bar of `orvalde run` on a terminal: one line of the error stream,
// redrawn as workbooks end.
#pragma once

#include "core/run_request.hpp"

#include <cstddef>
#include <functional>
#include <ostream>
#include <streambuf>
#include <utility>

namespace orvalde {

// Hands what is written on to another stream's buffer, calling `before`
// first: the progress bar is wiped before any console line goes out.
class WipingBuffer : public std::streambuf {
public:
    WipingBuffer(std::streambuf* target, std::function<void()> before) : target_(target), before_(std::move(before)) {}

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    std::streambuf* target_;
    std::function<void()> before_;
};

// A bar on one line of the error stream, redrawn as workbooks end and wiped
// before anything else is written to either stream, so that the console
// lines and the bar stay readable on one terminal.
class ProgressBar {
public:
    ProgressBar(std::ostream& out, std::ostream& err)
        : err_(err),
          out_buffer_(out.rdbuf(), [this] { wipe(); }),
          err_buffer_(err.rdbuf(), [this] { wipe(); }),
          out_(&out_buffer_),
          run_err_(&err_buffer_) {}

    // The streams the run writes to.
    std::ostream& out() { return out_; }
    std::ostream& err() { return run_err_; }

    // Draws the bar as the run with `progress` goes.
    void hook(RunProgress& progress);
    // Takes the bar off its line, if shown.
    void wipe();

private:
    static constexpr std::size_t width = 30;

    void draw(std::size_t done);

    std::ostream& err_;
    WipingBuffer out_buffer_;
    WipingBuffer err_buffer_;
    std::ostream out_;
    std::ostream run_err_;
    std::size_t total_ = 0;
    bool shown_ = false;
};

}  // namespace orvalde

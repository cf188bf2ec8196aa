#include "app/termination.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>
#include <utility>

namespace orvalde::app {

namespace {

// The handler only writes the signal's number into a pipe; the windows'
// thread, or during a run without the window a thread of its own, reads it
// from there.
int signal_pipe[2] = {-1, -1};

void on_signal(int number) {
    const unsigned char byte = static_cast<unsigned char>(number);
    const ssize_t written = ::write(signal_pipe[1], &byte, 1);
    (void)written;
}

// The pipe's reading end, with the handler in place from the first call;
// -1 when no pipe can be had (a signal then ends the program on the spot).
int signal_reader() {
    if (signal_pipe[0] >= 0) return signal_pipe[0];
    if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &action, nullptr);
    return signal_pipe[0];
}

// The number of the next byte in the pipe, waiting for it; 0 also when
// waiting fails.
unsigned char next_signal(int reader) {
    for (;;) {
        pollfd wait{reader, POLLIN, 0};
        if (::poll(&wait, 1, -1) < 0 && errno != EINTR) return 0;
        unsigned char number = 0;
        if (::read(reader, &number, 1) == 1) return number;
    }
}

struct RunWatch {
    std::thread thread;
    int status = 0;
};

RunWatch& run_watch() {
    static RunWatch watch;
    return watch;
}

}  // namespace

void on_termination_request(std::function<void(int status)> end) {
    static QPointer<QSocketNotifier> notifier;
    const int reader = signal_reader();
    if (reader < 0) return;
    delete notifier;
    notifier = new QSocketNotifier(reader, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [reader, end = std::move(end)] {
        unsigned char number = 0;
        if (::read(reader, &number, 1) == 1) end(128 + number);
    });
}

void abort_on_console_end(RunControl& control) {
    const int reader = signal_reader();
    if (reader < 0) return;
    run_watch().thread = std::thread([reader, &control] {
        // A 0 is stop_aborting_on_console_end's, which no signal has.
        if (const unsigned char number = next_signal(reader); number != 0) {
            run_watch().status = 128 + number;
            control.abort();
        }
    });
}

int stop_aborting_on_console_end() {
    RunWatch& watch = run_watch();
    if (!watch.thread.joinable()) return 0;
    const unsigned char none = 0;
    const ssize_t written = ::write(signal_pipe[1], &none, 1);
    (void)written;
    watch.thread.join();
    return std::exchange(watch.status, 0);
}

}  // namespace orvalde::app

/*
 * Turns the signals into a call on the event loop's thread: the handler puts one byte into a
 * non-blocking pipe, and a notifier on its read end calls the stored function with 128 plus that
 * byte, 143 for SIGTERM.
 */
#include "app/termination.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

namespace orvalde::app {

namespace {

// The handler only writes the signal's number into a pipe; the windows'
// thread reads it from there.
int signal_pipe[2] = {-1, -1};

void on_signal(int number) {
    const unsigned char byte = static_cast<unsigned char>(number);
    const ssize_t written = ::write(signal_pipe[1], &byte, 1);
    (void)written;
}

}  // namespace

void on_termination_request(std::function<void(int status)> end) {
    static QPointer<QSocketNotifier> notifier;
    // A later call keeps the pipe and replaces only the notifier.
    if (signal_pipe[0] < 0 && ::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    delete notifier;
    notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [end = std::move(end)] {
        unsigned char number = 0;
        if (::read(signal_pipe[0], &number, 1) == 1) end(128 + number);
    });
    // The handlers come last, when the pipe and its reader are ready for a byte.
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &action, nullptr);
}

}  // namespace orvalde::app

#include "app/termination.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include <windows.h>

#include <memory>

namespace orvalde::app {

namespace {

std::shared_ptr<std::function<void(int)>>& end_request() {
    static std::shared_ptr<std::function<void(int)>> end;
    return end;
}

// Runs on a thread the system starts for it.
BOOL WINAPI on_console_event(DWORD event) {
    const int status = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? 128 + 2 : 128 + 15;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [end = end_request(), status] { (*end)(status); }, Qt::QueuedConnection);
    // The system ends the program once this returns from a close, log-off or
    // shut-down: wait, so that the run and its Excel are ended first (the
    // program's own end then comes sooner).
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(20000);
    return TRUE;
}

RunControl*& run_control() {
    static RunControl* control = nullptr;
    return control;
}

BOOL WINAPI on_console_event_in_run(DWORD event) {
    if (RunControl* control = run_control()) control->abort();
    // Returning from a close, log-off or shut-down ends the program: the
    // run's end (its engine ended, its log written) comes first, and the
    // program ends on its own.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(20000);
    return TRUE;
}

}  // namespace

void abort_on_console_end(RunControl& control) {
    run_control() = &control;
    SetConsoleCtrlHandler(on_console_event_in_run, TRUE);
}

int stop_aborting_on_console_end() {
    SetConsoleCtrlHandler(on_console_event_in_run, FALSE);
    run_control() = nullptr;
    return 0;
}

void on_termination_request(std::function<void(int status)> end) {
    const bool first = !end_request();
    end_request() = std::make_shared<std::function<void(int)>>(std::move(end));
    if (first) SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace orvalde::app

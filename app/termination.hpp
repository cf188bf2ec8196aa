// The program asked to end from outside while it runs: SIGTERM, SIGINT
// (Ctrl+C) and SIGHUP; on Windows Ctrl+C, Ctrl+Break and closing the console.
#pragma once

#include "core/run_control.hpp"

#include <functional>

namespace orvalde::app {

// From now on such a request calls `end` on the windows' thread, with the
// program's exit status (128 + the signal's number), instead of killing the
// program on the spot; `end` leaves the event loop, and the program then
// ends its run and engine on its way out. A later call replaces `end`.
void on_termination_request(std::function<void(int status)> end);

// For a run without the window (orvalde run): SIGTERM, SIGINT or SIGHUP, on
// Windows Ctrl+C, Ctrl+Break or the console window closed, aborts it through
// `control` as the second 中止 does; after a close the program is given the
// time to end its engine and write the run's log before the system ends it.
// Until stop_aborting_on_console_end, which gives the exit status a signal
// asks for (128 + its number), or 0 when none came (always 0 on Windows).
void abort_on_console_end(RunControl& control);
int stop_aborting_on_console_end();

}  // namespace orvalde::app

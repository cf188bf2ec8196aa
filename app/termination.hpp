// The program asked to end from outside while it runs: SIGTERM, SIGINT
// (Ctrl+C) and SIGHUP; on Windows Ctrl+C, Ctrl+Break and closing the console.
#pragma once

#include <functional>

namespace orvalde::app {

// From now on such a request calls `end` on the windows' thread, with the
// program's exit status (128 + the signal's number), instead of killing the
// program on the spot; `end` leaves the event loop, and the program then
// ends its run and engine on its way out. A later call replaces `end`.
void on_termination_request(std::function<void(int status)> end);

}  // namespace orvalde::app

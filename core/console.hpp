// The console the program's lines go to.
#pragma once

namespace orvalde {

// Makes std::cout and std::cerr write their UTF-8 text correctly on Windows:
// as UTF-16 characters when the stream is a console, as the UTF-8 bytes
// themselves when it is redirected to a file or pipe. Does nothing on other
// systems, whose terminals take UTF-8 as it is. Call once, at start.
void setup_console();

// True when the program's lines reach a terminal or console window (started
// from a shell), false when nobody sees them there (started from a desktop,
// the Start menu, or with the streams redirected).
bool has_console();

#ifdef _WIN32
// For a Windows program without a console of its own: when its output goes
// nowhere, it goes to the console of the process that started it, if any.
void attach_parent_console();
#endif

}  // namespace orvalde

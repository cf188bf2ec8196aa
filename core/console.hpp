// The console the program's lines go to.
#pragma once

namespace orvalde {

// Makes std::cout and std::cerr write their UTF-8 text correctly on Windows:
// as UTF-16 characters when the stream is a console, as the UTF-8 bytes
// themselves when it is redirected to a file or pipe. Does nothing on other
// systems, whose terminals take UTF-8 as it is. Call once, at start.
void setup_console();

}  // namespace orvalde

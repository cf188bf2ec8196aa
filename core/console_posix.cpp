/*
 * Leaves output untouched and counts either stream on a terminal.
 */
#include "core/console.hpp"

#include <unistd.h>

namespace orvalde {

void setup_console() {}

bool has_console() { return ::isatty(STDOUT_FILENO) != 0 || ::isatty(STDERR_FILENO) != 0; }

}  // namespace orvalde

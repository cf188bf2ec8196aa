/*
 * Ends the message with a newline and flushes both streams.
 */
#include "core/run_error.hpp"

namespace orvalde {

void report_failure(std::ostream& out, std::ostream& err, std::string_view message) {
    out.flush();
    err << message << std::endl;
}

}  // namespace orvalde

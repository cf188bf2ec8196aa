// A failure of the run itself (as opposed to one of the engine's), and how a
// failed action is said on the console.
#pragma once

#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvalde {

class RunError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes a failed action's message to the error stream, after flushing the
// output stream so that the lines stay in order on a console.
void report_failure(std::ostream& out, std::ostream& err, std::string_view message);

// Whether a workbook's failure message already names it (its file name, as
// the engine's messages and the run's own do): then it is said once.
bool names_workbook(std::string_view message, const std::string& workbook);

}  // namespace orvalde

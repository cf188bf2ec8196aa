/*
 * Puts failure messages on the console in order and tells whether a message already contains a
 * workbook's file name.
 */
#include "core/run_error.hpp"

#include "text/utf8.hpp"

namespace orvalde {

void report_failure(std::ostream& out, std::ostream& err, std::string_view message) {
    out.flush();
    err << message << std::endl;
}

bool names_workbook(std::string_view message, const std::string& workbook) {
    // The folder part is dropped: "sub/a.xlsx" is looked for as "a.xlsx".
    return message.find(path_to_utf8(path_from_utf8(workbook).filename())) != std::string_view::npos;
}

}  // namespace orvalde

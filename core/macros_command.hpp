// `orvalde macros`: the macros of the macro book a run would use.
#pragma once

#include "excel/excel_host.hpp"

#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace orvalde {

// Opens the macro book (`resolve` gives its path, as a run resolves it) in an
// instance of its own and writes its macros, one a line, as a macro field
// takes them. Returns 0, or 1 with a message naming the macro book when it
// cannot be read or holds none. The instance is ended on every path.
int macros_command(ExcelHost& host, const std::function<std::optional<std::string>()>& resolve, std::ostream& out,
                   std::ostream& err);

}  // namespace orvalde

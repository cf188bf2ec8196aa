// Start-up's look at the working folder, before the window opens.
#pragma once

#include "excel/excel_host.hpp"

#include <ostream>
#include <string>
#include <vector>

namespace orvalde {

struct FolderProbe {
    // The workbooks of the working folder: the run list the program starts with.
    std::vector<std::string> workbooks;
    // The sheets of the first workbook, in order; none when there is none.
    std::vector<std::string> sheet_names;
};

// Lists the working folder (the current directory) and reads the sheet names
// of its first workbook with a hidden instance of its own, which is ended
// before returning, also on failure (see InstanceGuard for `out` and `err`).
// With `any_case`, workbooks are listed as scan_workbooks takes it.
FolderProbe probe_working_folder(ExcelHost& host, std::ostream& out, std::ostream& err, bool any_case = false);

}  // namespace orvalde

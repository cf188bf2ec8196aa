// What the windows of one program share. Start-up owns it and hands it to the
// main window and the selection dialog.
#pragma once

#include "excel/excel_host.hpp"

#include <string>
#include <vector>

namespace orvalde::ui {

struct Session {
    // The engine the program's probe and runs use.
    ExcelHost& host;
    // The run list: workbook names relative to the working folder, in run
    // order. Start-up fills it, the selection dialog replaces it, the run
    // reads it.
    std::vector<std::string> Apply_files;
};

}  // namespace orvalde::ui

// Excel driven from outside through its COM automation interface (Windows).
#pragma once

#include "excel/excel_host.hpp"

#include <chrono>
#include <memory>
#include <string>

namespace orvalde {

struct ComHostOptions {
    // The automation server started for each instance.
    std::string prog_id = "Excel.Application";
    // How long a call that Excel turns away as busy (a dialog open, a cell
    // being edited) is retried before it fails.
    std::chrono::milliseconds busy_timeout{std::chrono::seconds(60)};
    // How long a dialog that a macro leaves open (a MsgBox) may wait for an
    // answer before its Excel is ended and the workbook fails.
    std::chrono::milliseconds dialog_grace{std::chrono::seconds(5)};
};

// Must be created and used on one thread; makes that thread a
// single-threaded COM apartment unless it already is one.
std::unique_ptr<ExcelHost> make_com_host();
std::unique_ptr<ExcelHost> make_com_host(const ComHostOptions& options);

}  // namespace orvalde

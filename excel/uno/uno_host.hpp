// ExcelHost on LibreOffice Calc, driven through its C++ UNO API. Each
// instance is a headless soffice.bin process of its own.
#pragma once

#include "excel/excel_host.hpp"

#include <chrono>
#include <memory>

namespace orvalde {

struct UnoHostOptions {
    // From starting an engine to its accepting our connection.
    std::chrono::milliseconds start_timeout{90'000};
    // Whether saves of .xlsx and .xlsm workbooks are checked against their
    // originals (see save_guard.hpp). Off only to measure what the check
    // costs.
    bool check_saves = true;
    // Whether an .xlsx or .xlsm whose macros changed only cells is saved by
    // writing those cells into its file, which keeps all else byte for byte
    // (see patch_save.hpp). Off to compare with the engine's own save.
    bool patch_saves = true;
    // The threads each engine's own thread pool may use; 0: as many as the
    // machine has cores. With several engines side by side, fewer each
    // spare them fighting over the cores.
    unsigned engine_threads = 0;
};

std::unique_ptr<ExcelHost> make_uno_host();
std::unique_ptr<ExcelHost> make_uno_host(const UnoHostOptions& options);

}  // namespace orvalde

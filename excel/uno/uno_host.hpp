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
};

std::unique_ptr<ExcelHost> make_uno_host();
std::unique_ptr<ExcelHost> make_uno_host(const UnoHostOptions& options);

}  // namespace orvalde

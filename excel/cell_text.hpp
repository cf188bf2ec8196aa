// How the backends write a cell's value as text for SheetCells.
#pragma once

#include <charconv>
#include <string>
#include <string_view>

namespace orvalde {

// The shortest text that reads back as the same number: "42", "0.1", "1e+20".
inline std::string number_text(double value) {
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    return std::string(text, written.ptr);
}

// An error value: its name as a workbook shows it, its code as Excel's files
// number it (automation's error values are 2000 more), and as LibreOffice
// numbers it (-1: it has no such error).
struct ErrorValue {
    int excel;
    int engine;
    std::string_view name;
};

inline constexpr ErrorValue kErrorValues[] = {
    {0x00, 521, "#NULL!"}, {0x07, 532, "#DIV/0!"},      {0x0F, 519, "#VALUE!"},
    {0x17, 524, "#REF!"},  {0x1D, 525, "#NAME?"},       {0x24, 503, "#NUM!"},
    {0x2A, 32767, "#N/A"}, {0x2B, -1, "#GETTING_DATA"}, {0x2D, -1, "#SPILL!"},
};

enum class ErrorNumbering { excel, engine };

// The name of the error with that code; one the table lacks is named as
// LibreOffice shows its own: "Err:502".
inline std::string error_name(ErrorNumbering numbering, int code) {
    for (const ErrorValue& e : kErrorValues)
        if ((numbering == ErrorNumbering::excel ? e.excel : e.engine) == code) return std::string(e.name);
    return "Err:" + std::to_string(code);
}

}  // namespace orvalde

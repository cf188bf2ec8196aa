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

// LibreOffice's other errors (it shows them as "Err:502"), by the Excel
// error its xlsx and xls files store for them; any it does not list here
// it stores as #N/A.
inline constexpr struct {
    int engine;
    int excel;
} kEngineErrorsAs[] = {
    {502, 0x0F}, {504, 0x0F}, {508, 0x0F}, {509, 0x0F}, {510, 0x0F}, {511, 0x0F}, {522, 0x0F}, {530, 0x1D}, {531, 0x1D},
};

enum class ErrorNumbering { excel, engine };

// The name of the error with that code, as the workbook's file stores it; an
// Excel code the table lacks is named "Err:" and its code.
inline std::string error_name(ErrorNumbering numbering, int code) {
    if (numbering == ErrorNumbering::engine) {
        int excel = 0x2A;
        for (const auto& e : kEngineErrorsAs)
            if (e.engine == code) excel = e.excel;
        for (const ErrorValue& e : kErrorValues)
            if (e.engine == code) excel = e.excel;
        return error_name(ErrorNumbering::excel, excel);
    }
    for (const ErrorValue& e : kErrorValues)
        if (e.excel == code) return std::string(e.name);
    return "Err:" + std::to_string(code);
}

}  // namespace orvalde

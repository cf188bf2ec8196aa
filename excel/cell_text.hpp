// How the backends write a cell's number as text for SheetCells.
#pragma once

#include <charconv>
#include <string>

namespace orvalde {

// The shortest text that reads back as the same number: "42", "0.1", "1e+20".
inline std::string number_text(double value) {
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    return std::string(text, written.ptr);
}

}  // namespace orvalde

// A cell's reference as a workbook writes it ("B7", "XFD1048576"): read and
// written here only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvalde {

// Column and row from 1; 0 for a part the reference lacks.
struct CellReference {
    std::uint64_t column = 0;
    std::uint64_t row = 0;
};

// The column letters (in any case) and then the row digits at the start of
// `ref`; what follows them is not read.
CellReference parse_cell_reference(std::string_view ref);

// "B7" for column 2, row 7.
std::string cell_reference(CellReference at);

}  // namespace orvalde

// The data workbook the benchmarks time: three sheets of `rows` rows, each
// of eight numbers, a text and a sum.
#pragma once

#include <xlsxwriter.h>

#include <filesystem>
#include <string>

namespace orvalde::bench {

inline std::filesystem::path write_data_workbook(const std::filesystem::path& path, lxw_row_t rows = 1000) {
    lxw_workbook* wb = workbook_new(path.c_str());
    for (const char* name : {"Sheet1", "データ", "Sheet3"}) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, name);
        for (lxw_row_t r = 0; r < rows; ++r) {
            for (lxw_col_t c = 0; c < 8; ++c) worksheet_write_number(ws, r, c, r * 10.0 + c, nullptr);
            worksheet_write_string(ws, r, 8, "品目", nullptr);
            const std::string f = "=SUM(A" + std::to_string(r + 1) + ":H" + std::to_string(r + 1) + ")";
            worksheet_write_formula(ws, r, 9, f.c_str(), nullptr);
        }
    }
    workbook_close(wb);
    return path;
}

}  // namespace orvalde::bench

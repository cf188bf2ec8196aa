// What the worksheets of an open workbook hold, read a used range at a time.
#pragma once

#include "excel/com/com_calls.hpp"
#include "excel/excel_host.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace orvalde::com {

// Every worksheet's used range, values (Value2: dates and currency as plain
// numbers) and formulas, in two calls per sheet; see ExcelHost::read_cells
// for the bound. `path` names the workbook in messages.
std::vector<SheetCells> read_sheet_cells(const Caller& caller, IDispatch* workbook, const std::wstring& path,
                                         std::size_t bound);

}  // namespace orvalde::com

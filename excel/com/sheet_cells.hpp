// What the worksheets of an open workbook hold, read a used range at a time.
#pragma once

#include "excel/com/com_calls.hpp"
#include "excel/excel_host.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace orvalde::com {

// Every worksheet's used range, values and formulas, in two calls per sheet
// (three for one that holds dates or currency), the numbers shown as dates
// or times marked; see ExcelHost::read_cells for the bound. `path` names the
// workbook in messages.
std::vector<SheetCells> read_sheet_cells(const Caller& caller, IDispatch* workbook, const std::wstring& path,
                                         std::size_t bound);

}  // namespace orvalde::com

// The worksheets of an open workbook.
#pragma once

#include "excel/com/com_calls.hpp"

#include <string>
#include <vector>

namespace orvalde::com {

// The names of the workbook's worksheets, in order. `path` names the
// workbook in messages.
std::vector<std::string> sheet_names(const Caller& caller, IDispatch* workbook, const std::wstring& path);

// Activates the worksheet named exactly `name` (case included) of the
// workbook, which must be the active one. Throws ExcelError naming the sheet
// and the workbook.
void activate_sheet(const Caller& caller, IDispatch* workbook, const std::wstring& path, const std::string& name);

}  // namespace orvalde::com

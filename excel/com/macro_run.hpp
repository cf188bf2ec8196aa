// Running a macro of the macro book through Application.Run.
#pragma once

#include "excel/com/com_calls.hpp"

#include <string>

namespace orvalde::com {

// Runs `macro` of the open macro book `book_name` ("Book.xlsm", as Excel
// names it) in `app`, on the active workbook. `macro_book_path` and
// `target_path` (empty when there is none) name the books in messages.
// Throws ExcelError naming the macro; a macro that stopped on an unhandled
// VBA error says so, naming the workbook it ran on.
void run_macro(const Caller& caller, IDispatch* app, const std::wstring& book_name, const std::string& macro,
               const std::wstring& macro_book_path, const std::wstring& target_path);

}  // namespace orvalde::com

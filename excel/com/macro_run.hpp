// Running a macro of the macro book through Application.Run.
#pragma once

#include "excel/com/com_calls.hpp"

#include <chrono>
#include <functional>
#include <string>

namespace orvalde::com {

// The Excel a macro runs in, watched for a dialog left open (DialogWatch).
struct MacroWatch {
    DWORD pid = 0;
    HWND main_window = nullptr;
    std::chrono::milliseconds grace{0};
    std::function<void()> end;  // ends the instance's process
};

// Runs `macro` of the open macro book `book_name` ("Book.xlsm", as Excel
// names it) in `app`, on the active workbook. `macro_book_path` and
// `target_path` (empty when there is none) name the books in messages.
// Throws ExcelError naming the macro; a macro that stopped on an unhandled
// VBA error says so, naming the workbook it ran on, and one that left a
// dialog open has its Excel ended and names the dialog. Alerts are off again
// after it, which Excel turns on when a macro that turned them off ends.
void run_macro(const Caller& caller, IDispatch* app, const std::wstring& book_name, const std::string& macro,
               const std::wstring& macro_book_path, const std::wstring& target_path, const MacroWatch& watch);

}  // namespace orvalde::com

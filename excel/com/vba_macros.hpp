// The macros of a macro book's VBA project, read through Excel's object
// model of the project (Workbook.VBProject).
#pragma once

#include "excel/com/com_calls.hpp"

#include <string>
#include <vector>

namespace orvalde::com {

// The public Subs and Functions of the workbook's standard modules, as
// "Module.Name", in the project's order. Excel gives the project only where
// its trust of access to the VBA project object model is on (off by
// default) and the project is not locked: otherwise an ExcelError naming the
// book (`path`) says which, and what the user can do.
std::vector<std::string> vba_macros(const Caller& caller, IDispatch* workbook, const std::wstring& path);

// The public Subs and Functions that one module's code declares, in order;
// none for a module marked Option Private Module.
std::vector<std::string> public_procedures(const std::string& code);

}  // namespace orvalde::com

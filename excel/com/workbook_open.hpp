// Opening a workbook in Excel without a dialog of any kind.
#pragma once

#include "excel/com/com_calls.hpp"

#include <string>

namespace orvalde::com {

enum class OpenAs {
    // Read and written by the run; its own macros and events never run.
    target,
    // Read-only, its macros enabled: the run's macros come from it.
    macro_book,
    // Read-only, its own macros and events never run: only to be read.
    reading,
};

struct OpenedBook {
    Ptr<IDispatch> object;  // the Workbook that Open returned, kept while it is open
    bool read_only = false;
    std::wstring reserved_by;  // who has it, when Excel says so
};

// Opens `path` (absolute) in `app`, with alerts and events off: no Workbook_Open runs,
// not even the macro book's (as on the Linux engine). A target opens with
// AutomationSecurity set to force-disable; the macro book opens read-only
// with AutomationSecurity low; one opened for reading opens read-only with
// AutomationSecurity set to force-disable, which takes no owner file from a
// user who has it open. Open is given every argument that would otherwise
// let it ask: links are not updated, a read-only recommendation is ignored, a
// file in use is not waited for, and a dummy password makes a protected file
// fail at once instead of asking for its password. CorruptLoad is left out:
// Excel then attempts no repair of a damaged file, and with alerts off it
// fails instead of offering one. After the open the instance calculates
// automatically, whatever mode the first workbook opened in it or a macro
// left. Throws ExcelError naming the file.
OpenedBook open_book(const Caller& caller, IDispatch* app, const std::wstring& path, OpenAs as);

// Application.DisplayAlerts False: Excel takes the default answer of every
// alert instead of waiting for one.
void alerts_off(const Caller& caller, IDispatch* app, const std::string& what);

// Runs `step` with Excel's events off, so that no event code of a target
// (Workbook_Open, BeforeSave, BeforeClose) runs, and puts them back after.
template <class Step>
void with_events_off(const Caller& caller, IDispatch* app, const std::string& what, Step step) {
    const bool were_on = caller.get_bool(app, L"EnableEvents", what);
    if (were_on) caller.put(app, L"EnableEvents", Variant::boolean(false), what);
    step();
    if (were_on) caller.put(app, L"EnableEvents", Variant::boolean(true), what);
}

// The error for a target that opened read-only, before any macro runs on it.
std::string read_only_message(const std::wstring& path, const std::wstring& reserved_by);

// True for an .xlsx/.xlsm/.xlsb file that is an encrypted (password-protected)
// package: such files are a compound file, not a zip.
bool looks_encrypted(const std::wstring& path);

}  // namespace orvalde::com

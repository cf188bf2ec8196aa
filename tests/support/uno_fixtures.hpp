// Real workbooks and macro books for tests, made and read back by an engine
// of the fixtures' own (started on first use, ended at exit).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace orvalde::testing {

struct SheetSpec {
    std::string name;
    // Cell address ("A1") -> content; a content that reads as a number is
    // stored as a number, anything else as text.
    std::map<std::string, std::string> cells;
};

// Writes a workbook with these sheets (in order; at least one); a cell's
// content that starts with "=" is a formula (in English). The format
// follows the extension: .xlsx, .xls, .xlsm or .ods. With a password the
// file is encrypted with it.
void make_workbook(const std::string& path, const std::vector<SheetSpec>& sheets, const std::string& password = "");

struct MacroModule {
    std::string name;
    // Basic source; a module starting with "Option VBASupport 1" runs in
    // VBA mode.
    std::string source;
    std::string library = "Standard";
};

// Writes an .ods macro book with one sheet and these Basic modules.
void make_macro_book(const std::string& path, const std::vector<MacroModule>& modules);

// Writes an .xlsm or .xls workbook with these sheets and a VBA project
// holding these modules (their library is ignored), as Excel keeps it:
// xl/vbaProject.bin in an .xlsm.
void make_vba_workbook(const std::string& path, const std::vector<SheetSpec>& sheets,
                       const std::vector<MacroModule>& modules);

// The bytes of an entry of a zip file (an .xlsx, .xlsm or .ods), "" when
// the file or the entry is missing.
std::string zip_entry(const std::string& path, const char* name);

// Opens the workbook in the fixtures' own engine as a program of a user
// named `user` would (its lock file names that user), and keeps it open
// until release_held().
void hold_open(const std::string& path, const std::string& user);
void release_held();

// The text a cell of a sheet shows, read from the file on disk; throws when
// the workbook or the sheet is missing.
std::string read_cell(const std::string& path, const std::string& sheet, const std::string& address);
// The formula of a cell as the engine reads it from the file ("=B2*2"), or
// its constant.
std::string read_formula(const std::string& path, const std::string& sheet, const std::string& address);

// "xls", "xlsx", "xlsm" or "ods" by the file's content, "" when none.
std::string workbook_format(const std::string& path);

// Engine processes (soffice.bin) whose private folder lies under this
// process's temporary folder, that is, started by a program or test that
// shares it. The fixtures' own engine is left out.
std::vector<int> our_engine_pids();
// Of those, the ones that are children of this process.
std::vector<int> child_engine_pids();

}  // namespace orvalde::testing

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

// Writes a workbook with these sheets (in order; at least one). The format
// follows the extension: .xlsx, .xls, .xlsm or .ods.
void make_workbook(const std::string& path, const std::vector<SheetSpec>& sheets);

struct MacroModule {
    std::string name;
    // Basic source; a module starting with "Option VBASupport 1" runs in
    // VBA mode.
    std::string source;
    std::string library = "Standard";
};

// Writes an .ods macro book with one sheet and these Basic modules.
void make_macro_book(const std::string& path, const std::vector<MacroModule>& modules);

// The text a cell of a sheet shows, read from the file on disk; throws when
// the workbook or the sheet is missing.
std::string read_cell(const std::string& path, const std::string& sheet, const std::string& address);

// "xls", "xlsx", "xlsm" or "ods" by the file's content, "" when none.
std::string workbook_format(const std::string& path);

// Engine processes (soffice.bin) whose private folder lies under this
// process's temporary folder, that is, started by a program or test that
// shares it. The fixtures' own engine is left out.
std::vector<int> our_engine_pids();
// Of those, the ones that are children of this process.
std::vector<int> child_engine_pids();

}  // namespace orvalde::testing

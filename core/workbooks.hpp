// Which entries of the working folder are workbooks, and the run list.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvalde {

// True when the name's extension (from its last full stop to its end) is
// exactly ".xls", ".xlsx" or ".xlsm", case-sensitively. A name whose full
// stops all stand at its start has no extension. Only the name counts.
bool is_workbook_name(std::string_view name);

// The names (UTF-8, not paths) of the folder's entries that are workbooks by
// name, in the order the directory listing returns them. Not sorted.
std::vector<std::string> list_workbooks(const std::filesystem::path& folder);
// The same for the working folder (the current directory).
std::vector<std::string> list_workbooks();

}  // namespace orvalde

// Reading named cells of a workbook's active sheet, for the settings files.
#pragma once

#include <string>
#include <vector>

namespace orvalde::settings::xlsx {

// The values of the cells `refs` ("A1", "B7", ...) of the active sheet of the
// xlsx workbook at `path`, as text; a cell without a value gives "". Throws
// SettingsError naming the file when it cannot be read as a workbook.
std::vector<std::string> read_active_sheet_cells(const std::string& path, const std::vector<std::string>& refs);

// How a spreadsheet shows a stored number: "42", "1.5", "0.3", "1E+20".
std::string number_text(const std::string& stored);

}  // namespace orvalde::settings::xlsx

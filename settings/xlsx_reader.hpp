// Reading named cells of a workbook's active sheet, for the settings files.
#pragma once

#include <string>
#include <vector>

namespace orvalde::settings::xlsx {

// The values of the cells `refs` ("A1", "B7", ...) of the active sheet of the
// xlsx workbook at `path`, as text; a cell without a value gives "". Throws
// SettingsError naming the file when it cannot be read as a workbook.
std::vector<std::string> read_active_sheet_cells(const std::string& path, const std::vector<std::string>& refs);

// The names of the sheets of the xlsx or xlsm workbook at `path`, in order,
// read from the file without an engine. Throws SettingsError naming the file
// when it cannot be read as a workbook or has no sheet.
std::vector<std::string> sheet_names(const std::string& path);

// How a spreadsheet shows a stored number: "42", "1.5", "0.3", "1E+20".
std::string number_text(const std::string& stored);

}  // namespace orvalde::settings::xlsx

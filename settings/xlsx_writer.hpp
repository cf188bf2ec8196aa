// Writing a settings file as a new single-sheet workbook, atomically.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace orvalde::settings::xlsx {

// Replaces `path` with a new workbook whose single sheet holds `values` in
// A1, A2, ... as text. The new file is written beside the old one and
// renamed over it, so the old file stays whole until the new one is. Throws
// SettingsError naming the file when it cannot be written.
void write_column_a(const std::string& path, const std::vector<std::string>& values);
// The same with each text in its cell ("A1", "B7"); an empty text leaves its
// cell empty.
void write_cells(const std::string& path, const std::vector<std::pair<std::string, std::string>>& cells);

}  // namespace orvalde::settings::xlsx

// Writing a settings file as a new single-sheet workbook, atomically.
#pragma once

#include <string>
#include <vector>

namespace orvalde::settings::xlsx {

// Replaces `path` with a new workbook whose single sheet holds `values` in
// A1, A2, ... as text. The new file is written beside the old one and
// renamed over it, so the old file stays whole until the new one is. Throws
// SettingsError naming the file when it cannot be written.
void write_column_a(const std::string& path, const std::vector<std::string>& values);

}  // namespace orvalde::settings::xlsx

// Settings of sheets and of the workbook that the engine drops on saving an
// xlsx package and the program puts back from the original: how each sheet
// looks when opened (frozen panes, zoom, gridlines), black-and-white
// printing, boolean constants (which the engine writes as the formulas TRUE()
// and FALSE()), the workbook's protection, manual calculation and the R1C1
// reference style, and, on sheets whose used area the save left as it was,
// protected ranges, the saved sort, furigana settings and ignored errors.
#pragma once

#include "excel/save_check/package.hpp"

#include <map>
#include <string>

namespace orvalde::save_check {

// The parts of `saved` (the workbook part, sheet parts) with the settings the
// engine dropped put back from `original`, by part name; only the parts that
// change. A sheet is matched by name. Its views come back whole except which
// sheet is selected, which stays as the run left it. Throws PackageError when
// a part does not read.
std::map<std::string, std::string> parts_with_settings(const Package& original, const Package& saved);

}  // namespace orvalde::save_check

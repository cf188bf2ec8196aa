// What the engine drops on every save and the program puts back itself.
#pragma once

#include "excel/save_check/save_check.hpp"

#include <filesystem>

namespace orvalde::save_check {

// The recommendation to open the workbook read-only: the engine honours it by
// opening the workbook read-only and never writes it back. When the original
// has it and the saved package at `saved` does not, the saved package gets it
// again (its workbook part rewritten, the package replaced by a new file
// renamed over it). Returns whether the file changed. Packages it cannot read
// are left alone (the check reports them); throws KeepError naming the file
// when the rewrite fails.
bool carry_over(const Source& original, const std::filesystem::path& saved);

}  // namespace orvalde::save_check

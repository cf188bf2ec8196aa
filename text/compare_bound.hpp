// The change report's default bound, shared by the run (core/) and the
// options file (settings/), neither of which may include the other.
#pragma once

#include <cstddef>

namespace orvalde {

// The most cells read from one workbook at a time for the change report;
// sheets beyond it are not compared, so that a large workbook costs no more.
// Comparing costs about a sixth of the rest of a workbook's time per cell,
// against a fixed part of that rest: at this bound it stays under a tenth.
inline constexpr std::size_t kCompareCellBound = 30'000;

}  // namespace orvalde

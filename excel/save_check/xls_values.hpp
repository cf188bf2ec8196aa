// The values an .xls file stores against the ones the engine held as it
// saved it: a reader that does not calculate (a preview, a report tool)
// shows what is stored.
#pragma once

#include "excel/save_check/kept_original.hpp"
#include "excel/save_check/xls_facts.hpp"

#include <vector>

namespace orvalde::save_check {

// Cells whose stored value or formula result differs from the engine's value:
// a text result stored as 0, a value stored as an error, a cell left out.
std::vector<Finding> stored_value_differences(const EngineState& engine, const XlsFacts& saved);

}  // namespace orvalde::save_check

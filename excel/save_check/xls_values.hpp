// The values an .xls file stores against the ones the engine held as it
// saved it: a reader that does not calculate (a preview, a report tool)
// shows what is stored.
#pragma once

#include "excel/save_check/kept_original.hpp"
#include "excel/save_check/xls_facts.hpp"

#include <functional>
#include <string>
#include <vector>

namespace orvalde::save_check {

// Cells whose stored value or formula result differs from the engine's value:
// a text result stored as 0, a value stored as an error, a cell left out.
std::vector<Finding> stored_value_differences(const EngineState& engine, const XlsFacts& saved);

// Cells whose value the engine's own calculation of every formula changed,
// from `before` (results as loaded, Excel's) to `after`, leaving out cells for
// which `is_volatile(sheet, row, column)` says their formula changes on every
// calculation anyway (today's date, random numbers).
std::vector<Finding> recalculation_changes(const EngineState& before, const EngineState& after,
                                           const std::function<bool(const std::string&, int, int)>& is_volatile);

// Formulas of an .xls file whose stored result (Excel's) is not what the
// engine made of it on loading, other than formulas for which `is_volatile`
// says they change on every calculation and results stored as an empty text
// (a placeholder).
std::vector<Finding> loaded_result_differences(const XlsFacts& file, const EngineState& engine,
                                               const std::function<bool(const std::string&, int, int)>& is_volatile);

}  // namespace orvalde::save_check

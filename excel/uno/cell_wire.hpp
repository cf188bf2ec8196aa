// The cells read inside the engine's process, as one block of bytes that
// crosses the bridge in a single call (a call per sheet and per range costs
// far more than the bytes).
#pragma once

#include "excel/excel_host.hpp"
#include "excel/save_check/kept_original.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace orvalde::uno {

std::string encode_cells(const std::vector<SheetCells>& sheets);

// Throws std::runtime_error on bytes that encode_cells did not make.
std::vector<SheetCells> decode_cells(std::span<const std::uint8_t> bytes);

// A sheet's cells as the checks of loads and saves take them, by (row, column).
using SheetValues = std::map<std::pair<int, int>, save_check::EngineValue>;
using SheetsValues = std::map<std::string, SheetValues>;

std::string encode_values(const SheetsValues& sheets);
// Throws std::runtime_error on bytes that encode_values did not make.
SheetsValues decode_values(std::span<const std::uint8_t> bytes);

}  // namespace orvalde::uno

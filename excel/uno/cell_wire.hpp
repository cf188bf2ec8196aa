// The cells read inside the engine's process, as one block of bytes that
// crosses the bridge in a single call (a call per sheet and per range costs
// far more than the bytes).
#pragma once

#include "excel/excel_host.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvalde::uno {

std::string encode_cells(const std::vector<SheetCells>& sheets);

// Throws std::runtime_error on bytes that encode_cells did not make.
std::vector<SheetCells> decode_cells(std::span<const std::uint8_t> bytes);

}  // namespace orvalde::uno

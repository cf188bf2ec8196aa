// New formulas for an .xls: their tokens taken from the engine's own BIFF8
// record of them, kept only where they mean the same in the original file.
#pragma once

#include "excel/patch/xlsx_patch.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalde::patch {

// Whether a write is a new formula that needs tokens for an .xls.
bool needs_xls_tokens(const std::vector<SheetWrites>& sheets);

// Gives each new formula of `sheets` its tokens (CellWrite::xls_tokens)
// from the FORMULA record of its cell in `engine_xls`, a BIFF8 .xls the
// engine wrote of the same workbook. The reason when one has none there.
std::optional<std::string> take_xls_tokens(std::string_view engine_xls, std::vector<SheetWrites>& sheets);

namespace xls {

// Throws Refusal for tokens that refer to the file's own tables (names,
// other sheets, external books, shared or array formulas, add-in
// functions) or that this writer does not know.
void check_tokens(std::string_view tokens);

}  // namespace xls

}  // namespace orvalde::patch

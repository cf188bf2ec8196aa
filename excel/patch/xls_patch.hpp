// Writing changed cells into an .xls workbook's own file: the cells go into
// their records in the workbook stream, every other record and every other
// stream of the compound file stay as the file has them.
#pragma once

#include "excel/patch/xlsx_patch.hpp"

#include <string_view>
#include <vector>

namespace orvalde::patch {

// The compound file `original` (a BIFF8 .xls's bytes) with the cells written:
// constants and formula results in their records, cells where there were
// none in records of their own in their row's block, new texts at the end of
// the shared strings, new formulas with the tokens the engine wrote of them
// (marked to be calculated on opening); the positions the stream stores of
// its records follow. No file when anything would not come out exactly: a
// new formula without tokens, or with tokens that refer to the file's own
// tables (names, other sheets, shared formulas), a new
// number format, a constant over a shared or array formula, an encrypted or
// older workbook, records laid out in a way this writer does not know.
PatchResult patch_xls(std::string_view original, const std::vector<SheetWrites>& sheets);

}  // namespace orvalde::patch

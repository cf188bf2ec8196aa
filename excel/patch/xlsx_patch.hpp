// Writing changed cells into a workbook's own package: the sheets' parts get
// the cells, every other part and every other byte of those parts stay as
// the file has them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalde::patch {

// What a cell holds after the macros.
struct CellWrite {
    enum class Kind : std::uint8_t { empty, number, text, error };
    // none: a constant (or nothing); kept: the formula the file has, with a
    // new result; set: a new formula.
    enum class Formula : std::uint8_t { none, kept, set };
    std::uint32_t row = 0;  // from 0
    std::uint32_t column = 0;
    Kind kind = Kind::empty;
    std::string value;  // a number's shortest text, the text, or the error's name ("#DIV/0!")
    Formula formula = Formula::none;
    std::string formula_text;  // for set: in the file format's grammar, without "="
    // A new number format for the cell, in the file format's own code
    // ("General" for none); empty: the cell's format stays.
    std::string number_format{};
    // For set in an .xls: the formula's BIFF8 tokens, from the engine's own
    // record of it (take_xls_tokens).
    std::string xls_tokens{};
};

struct SheetWrites {
    std::string sheet;  // its name, as the workbook names it
    std::vector<CellWrite> cells;
};

struct PatchResult {
    std::optional<std::string> package;  // the new package's bytes
    std::string why_not;                 // when there is none: why, for the log
};

// The package `original` (an .xlsx or .xlsm's bytes) with the cells written.
// Texts are written in the cells (inline); a cell keeps its style, a new one
// takes its row's or column's; the calculation chain loses the cells that
// no longer hold a formula; where a formula or its result was written, the
// workbook asks to be calculated on opening; a cell given a number format
// gets a copy of its cell format with it. No package when anything would
// not come out exactly: a part this writer would not give back byte for
// byte, a shared or array formula's master, a formula the file format
// cannot hold.
PatchResult patch_xlsx(std::string_view original, const std::vector<SheetWrites>& sheets);

// "A1" for (0, 0).
std::string cell_reference(std::uint32_t row, std::uint32_t column);

}  // namespace orvalde::patch

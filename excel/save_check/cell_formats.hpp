// What the cells of a sheet show, read with the styles part, for the check
// of a save cell by cell: number formats gone back to General, fonts and
// alignments replaced, texts the engine cannot read, what-if data tables.
#pragma once

#include "excel/save_check/package.hpp"
#include "excel/save_check/save_check.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orvalde::save_check {

// What the cell formats of the styles part give a cell, by format index.
struct CellStyles {
    std::vector<bool> general;            // its number format is General
    std::vector<std::string> fonts;       // its font's name
    std::vector<std::string> alignments;  // what its alignment says ("" for the default)
    std::string font_of(unsigned format) const { return format < fonts.size() ? fonts[format] : std::string(); }
    std::string alignment_of(unsigned format) const {
        return format < alignments.size() ? alignments[format] : std::string();
    }
};

CellStyles read_cell_styles(const Package& package);

// The cells of one sheet.
struct SheetCells {
    std::vector<std::string> formatted;  // shown with a number format other than General
    // The cells that show something (a value, a text, a formula), as
    // row << 16 | column, sorted; and of those, by reference ("B7"), the
    // ones in another font or alignment than the default cell format's.
    std::vector<std::uint64_t> shown;
    std::map<std::string, std::string> fonts;
    std::map<std::string, std::string> alignments;
    // Texts written inline without their element for it (<v> in place of
    // <is>), which Excel shows and the engine does not read.
    std::vector<std::string> unread_texts;
    int data_tables = 0;  // cells of what-if data tables
};

void read_sheet_cells(pugi::xml_node worksheet, const CellStyles& styles, SheetCells& cells);

// The default cell format's font and alignment.
struct CellDefaults {
    std::string font, alignment;
};

// What a sheet's cells lost from `before` to `after`, for a sheet whose used
// area stayed (where a macro inserted or deleted rows, cells have moved).
void cell_losses(const std::string& sheet, const SheetCells& before, const SheetCells& after,
                 const CellDefaults& defaults_before, const CellDefaults& defaults_after, std::vector<Finding>& out);

}  // namespace orvalde::save_check

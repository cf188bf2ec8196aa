// The cell table of one sheet of an .xls workbook stream: its row blocks
// (ROW records, the cells' records, DBCELL), cells written into it.
#pragma once

#include "excel/patch/xls_records.hpp"
#include "excel/patch/xlsx_patch.hpp"
#include "excel/save_check/biff.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace orvalde::patch::xls {

// What a new cell or row takes from its sheet.
struct SheetLook {
    std::uint16_t row_height = 0x00FF;  // DEFAULTROWHEIGHT's, in twips
    struct Columns {
        std::uint16_t first, last, format;
    };
    std::vector<Columns> columns;  // COLINFO's
    bool has_index = false;        // a new block gets a DBCELL when the sheet has an INDEX
};

class CellTable {
public:
    // The records of the table as the stream has them (each a ROW, cell,
    // DBCELL or a record that belongs to a formula); refuses a table laid
    // out in a way this writer does not know.
    explicit CellTable(const std::vector<save_check::biff::Record>& records, const SheetLook& look);
    void write(const CellWrite& cell, StringTable& strings);
    bool changed() const { return changed_; }
    // The table's records for stream position `at`; the positions of its
    // DBCELL records are added to `dbcells`.
    std::string records(std::size_t at, std::vector<std::size_t>& dbcells) const;
    std::size_t block_count() const;  // those with a DBCELL
    // The rows and columns that hold cells, [first, last) each; nothing
    // when none.
    struct Extent {
        std::uint32_t first_row, last_row;
        std::uint16_t first_column, last_column;
    };
    std::optional<Extent> written_extent() const { return extent_; }

private:
    struct Cell {
        std::uint16_t row, first, last;
        std::string record;                 // with its header
        std::vector<std::string> attached;  // a formula's SHRFMLA, ARRAY, TABLE, STRING
    };
    struct Row {
        std::uint16_t row;
        std::string record;
    };
    struct Block {
        std::vector<Row> rows;
        std::vector<Cell> cells;
        bool has_dbcell = false;
        bool changed = false;
        std::string dbcell;        // as the stream has it
        bool dbcell_known = true;  // the DBCELL is what this writer would write
    };
    Block& block_for_row(std::uint16_t row, std::uint16_t column);
    void replace(Block& block, std::size_t index, const CellWrite& write, StringTable& strings);
    void widen(std::uint32_t row, std::uint16_t column);
    static std::string dbcell_of(const Block& block);

    std::vector<Block> blocks_;
    SheetLook look_;
    std::optional<Extent> extent_;
    bool changed_ = false;
};

}  // namespace orvalde::patch::xls

// Reading a sheet's cells through the engine's API: used by the backend
// over the bridge and by the reader that runs inside the engine's process.
// This header pulls in UNO.
#pragma once

#include "excel/excel_host.hpp"
#include "excel/uno/cell_wire.hpp"
#include "excel/uno/uno_support.hpp"

#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/sheet/CellFlags.hpp>
#include <com/sun/star/sheet/XCellRangesQuery.hpp>
#include <com/sun/star/table/CellRangeAddress.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/uno/Sequence.hxx>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvalde::uno {

using Blocks = css::uno::Sequence<css::table::CellRangeAddress>;

inline constexpr sal_Int16 kContent = css::sheet::CellFlags::VALUE | css::sheet::CellFlags::DATETIME |
                                      css::sheet::CellFlags::STRING | css::sheet::CellFlags::FORMULA;

// The blocks of cells holding what `flags` asks for.
Blocks content_blocks(const css::uno::Reference<css::sheet::XCellRangesQuery>& query, sal_Int16 flags);

inline std::size_t cells_in(const css::table::CellRangeAddress& a) {
    return static_cast<std::size_t>(a.EndRow - a.StartRow + 1) *
           static_cast<std::size_t>(a.EndColumn - a.StartColumn + 1);
}

css::uno::Sequence<css::uno::Sequence<css::uno::Any>> read_values(
    const css::uno::Reference<css::table::XCellRange>& range);
css::uno::Sequence<css::uno::Sequence<OUString>> read_formulas(
    const css::uno::Reference<css::table::XCellRange>& range);

// Calls f(row, column, item) for each cell of `blocks`, where `read(range)`
// gives a range's items row by row. A sheet formatted to its last row has a
// used area of millions of empty cells and its content a few; content in
// many blocks is read in one call when its bounding box is mostly filled
// (and `merge` allows it), since over the bridge each call goes to the
// engine's process and back.
template <class Read, class F>
void for_each_cell_of(const css::uno::Reference<css::table::XCellRange>& whole, const Blocks& blocks, bool merge,
                      Read&& read, F&& f) {
    if (!blocks.hasElements()) return;
    css::table::CellRangeAddress box = blocks[0];
    std::size_t content = 0;
    for (const auto& a : blocks) {
        box.StartRow = std::min(box.StartRow, a.StartRow);
        box.StartColumn = std::min(box.StartColumn, a.StartColumn);
        box.EndRow = std::max(box.EndRow, a.EndRow);
        box.EndColumn = std::max(box.EndColumn, a.EndColumn);
        content += cells_in(a);
    }
    auto range_of = [&](const css::table::CellRangeAddress& a) {
        return whole->getCellRangeByPosition(a.StartColumn, a.StartRow, a.EndColumn, a.EndRow);
    };
    auto each_cell = [&](const css::table::CellRangeAddress& a, const auto& items,
                         const css::table::CellRangeAddress& at) {
        for (sal_Int32 r = a.StartRow; r <= a.EndRow; ++r)
            for (sal_Int32 c = a.StartColumn; c <= a.EndColumn; ++c)
                f(r, c, items[r - at.StartRow][c - at.StartColumn]);
    };
    if (merge && blocks.getLength() > 1 && cells_in(box) <= std::max<std::size_t>(4 * content, 65536)) {
        const auto items = read(range_of(box));
        for (const auto& a : blocks) each_cell(a, items, box);
        return;
    }
    for (const auto& a : blocks) each_cell(a, read(range_of(a)), a);
}

// A cell as the engine gives it, before it becomes a CellContent: two reads
// are compared in this form, and only the cells that differ are turned.
struct EngineCell {
    enum class Kind : std::uint8_t { number, text, error };
    sal_Int32 row = 0;
    sal_Int32 column = 0;
    Kind kind = Kind::number;
    double number = 0;
    sal_Int32 error = 0;
    OUString text;
    OUString formula;   // empty for a constant
    bool date = false;  // a constant number in a date or time format; no change of its own
};

// Equal as the engine holds them; numbers bit for bit, so that 0 and -0,
// which read differently, differ.
bool same_cell(const EngineCell& a, const EngineCell& b);

struct EngineSheet {
    std::string name;
    bool too_big = false;           // see SheetCells
    std::vector<EngineCell> cells;  // by row then column
};

// Every sheet's content cells, values and formulas, a block of cells at a
// time; see ExcelHost::read_cells for the bound.
std::vector<EngineSheet> engine_cells(const css::uno::Reference<css::lang::XComponent>& model, std::size_t bound);
std::vector<SheetCells> sheet_cells(const css::uno::Reference<css::lang::XComponent>& model, std::size_t bound);

// Two reads of one workbook as ExcelHost::reread_cells gives them: on a
// sheet of the same name in both, only the cells that differ.
CellReads changed_cells(const std::vector<EngineSheet>& before, const std::vector<EngineSheet>& after);

// The values of the cells `flags` asks for (formulas' results as last
// calculated) on each sheet named, which has an entry even when it has none.
SheetsValues sheet_values(const css::uno::Reference<css::lang::XComponent>& model,
                          const std::vector<std::string>& names, sal_Int16 flags);

// The blocks of content cells of each sheet named, in that order.
std::vector<Blocks> content_places(const css::uno::Reference<css::lang::XComponent>& model,
                                   const std::vector<std::string>& names);

}  // namespace orvalde::uno

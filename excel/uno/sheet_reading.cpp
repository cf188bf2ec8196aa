/*
 * Reads cell contents out of the engine a block at a time, to keep the number of calls low.
 * engine_cells takes a raw snapshot of all sheets within a bound, and sheet_cells turns one into
 * the portable CellContent form. changed_cells compares two snapshots and converts little more
 * than the cells that differ. sheet_values and content_places serve callers that name their sheets
 * and want only values or only positions. Snapshots are kept ordered by row, then column, because
 * both the lookups in engine_cells and the merge in changed_cells depend on it.
 */
#include "excel/uno/sheet_reading.hpp"

#include "excel/cell_text.hpp"

#include <com/sun/star/sheet/FormulaResult.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XCellRangeFormula.hpp>
#include <com/sun/star/sheet/XSheetCellRanges.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>

#include <bit>
#include <map>
#include <tuple>

namespace orvalde::uno {

using css::uno::Reference;
using css::uno::UNO_QUERY_THROW;

// The shortcut applies only when FORMULA is the sole flag; a combination that includes it goes
// through queryContentCells.
Blocks content_blocks(const Reference<css::sheet::XCellRangesQuery>& query, sal_Int16 flags) {
    // Formulas are asked for by their results, which every formula has:
    // asked for by kind, the engine looks up every number's format as well.
    if (flags == css::sheet::CellFlags::FORMULA) {
        namespace result = css::sheet::FormulaResult;
        return query->queryFormulaCells(result::VALUE | result::STRING | result::ERROR)->getRangeAddresses();
    }
    return query->queryContentCells(flags)->getRangeAddresses();
}

// The outer sequence holds the rows and the inner ones their columns, counted from the range's own
// corner and not from the sheet's.
css::uno::Sequence<css::uno::Sequence<css::uno::Any>> read_values(const Reference<css::table::XCellRange>& range) {
    return Reference<css::sheet::XCellRangeData>(range, UNO_QUERY_THROW)->getDataArray();
}

css::uno::Sequence<css::uno::Sequence<OUString>> read_formulas(const Reference<css::table::XCellRange>& range) {
    return Reference<css::sheet::XCellRangeFormula>(range, UNO_QUERY_THROW)->getFormulaArray();
}

namespace {

// The order of every snapshot: row first, so B1 comes before A2.
bool by_place(const EngineCell& a, const EngineCell& b) {
    return std::tie(a.row, a.column) < std::tie(b.row, b.column);
}

}  // namespace

bool same_cell(const EngineCell& a, const EngineCell& b) {
    return a.row == b.row && a.column == b.column && a.kind == b.kind &&
           std::bit_cast<std::uint64_t>(a.number) == std::bit_cast<std::uint64_t>(b.number) && a.error == b.error &&
           a.text == b.text && a.formula == b.formula;
}

// `bound` is one budget for all sheets together, spent in sheet order. Every sheet gets an entry,
// even one too big to read, so positions in the result match the engine's sheet order.
std::vector<EngineSheet> engine_cells(const Reference<css::lang::XComponent>& model, std::size_t bound) {
    std::vector<EngineSheet> out;
    std::size_t read = 0;
    const Reference<css::sheet::XSpreadsheetDocument> doc(model, UNO_QUERY_THROW);
    const auto sheets = doc->getSheets();
    for (const OUString& name : sheets->getElementNames()) {
        const Reference<css::sheet::XSpreadsheet> sheet(sheets->getByName(name), UNO_QUERY_THROW);
        EngineSheet& cells = out.emplace_back();
        cells.name = to_utf8(name);
        // The blocks' sizes first: a sheet over the bound is not read at all.
        const Reference<css::sheet::XCellRangesQuery> query(sheet, UNO_QUERY_THROW);
        const auto blocks = content_blocks(query, kContent);
        std::size_t area = 0;
        for (const auto& at : blocks) area += cells_in(at);
        // Written as a subtraction because `read` never exceeds `bound`, so it cannot wrap. With a
        // bound of 100 and sheets of 60, 50 and 40 cells, the first is read, the second is over
        // the 40 left and is marked, and the third still fits since the second used nothing up.
        if (area > bound - read) {
            cells.too_big = true;
            continue;
        }
        read += area;
        cells.cells.reserve(area);
        const Reference<css::table::XCellRange> whole(sheet.get());  // a sheet is a range: no call
        for_each_cell_of(whole, blocks, true, read_values,
                         [&](sal_Int32 row, sal_Int32 column, const css::uno::Any& item) {
                             EngineCell& cell = cells.cells.emplace_back();
                             cell.row = row;
                             cell.column = column;
                             // A failed extraction leaves its target alone, so the attempts can
                             // follow one another. A number needs no more work: the cell keeps the
                             // kind it started with.
                             if (item >>= cell.number) {
                             } else if (item >>= cell.text) {
                                 cell.kind = EngineCell::Kind::text;
                             } else {
                                 cell.kind = EngineCell::Kind::error;
                                 // The value array does not say which error it was, so each error
                                 // cell costs a call of its own. The engine takes the column first
                                 // here, while the callback gets the row first.
                                 cell.error = whole->getCellByPosition(column, row)->getError();
                             }
                         });
        // Blocks side by side can break the order: A1:A2 and then C1:C2 would give A1, A2, C1, C2,
        // where C1 belongs before A2. Cells that arrive in order are spared the sort.
        if (!std::is_sorted(cells.cells.begin(), cells.cells.end(), by_place))
            std::sort(cells.cells.begin(), cells.cells.end(), by_place);
        // Binary search, valid only after the sort above. It gives null for a place that was not
        // read; the pointers hold because no cell is added from here on.
        auto cell_at = [&](sal_Int32 row, sal_Int32 column) {
            EngineCell key;
            key.row = row;
            key.column = column;
            const auto cell = std::lower_bound(cells.cells.begin(), cells.cells.end(), key, by_place);
            return cell != cells.cells.end() && !by_place(key, *cell) ? &*cell : nullptr;
        };
        // Numbers shown as dates and times, by their places alone: the
        // engine tells a constant's format by the kind of content asked for.
        for (const auto& at : content_blocks(query, css::sheet::CellFlags::DATETIME))
            for (sal_Int32 row = at.StartRow; row <= at.EndRow; ++row)
                for (sal_Int32 column = at.StartColumn; column <= at.EndColumn; ++column)
                    if (EngineCell* cell = cell_at(row, column)) cell->date = true;
        // Formulas of the formula cells only, block by block: the engine
        // writes out every constant of a range as text too, for nothing.
        for_each_cell_of(whole, content_blocks(query, css::sheet::CellFlags::FORMULA), false, read_formulas,
                         [&](sal_Int32 row, sal_Int32 column, const OUString& formula) {
                             // Constants are not visited here, so an empty formula marks a
                             // constant.
                             if (EngineCell* cell = cell_at(row, column)) cell->formula = formula;
                         });
    }
    return out;
}

namespace {

// Flattens the three kinds into text plus flags. An error keeps only its name as the value with
// is_number false, so a reader who must tell it from text has to ask the engine, as write_of in
// patch_save.cpp does.
CellContent content_of(const EngineCell& from) {
    CellContent cell;
    cell.row = static_cast<std::uint32_t>(from.row);
    cell.column = static_cast<std::uint32_t>(from.column);
    switch (from.kind) {
        case EngineCell::Kind::number:
            cell.value = number_text(from.number);
            cell.is_number = true;
            // Set for numbers only; the date mark is put on by place, whatever the kind of the
            // cell there.
            cell.is_date = from.date;
            break;
        case EngineCell::Kind::text:
            cell.value = to_utf8(from.text);
            break;
        case EngineCell::Kind::error:
            cell.value = error_name(ErrorNumbering::engine, from.error);
            break;
    }
    if (!from.formula.isEmpty()) cell.formula = to_utf8(from.formula);
    return cell;
}

// Without cells the name and the too-big mark are still handed over, which leaves an empty list
// for changed_cells to fill.
SheetCells sheet_of(const EngineSheet& from, bool with_cells) {
    SheetCells sheet{from.name, from.too_big, {}};
    if (!with_cells) return sheet;
    sheet.cells.reserve(from.cells.size());
    for (const auto& cell : from.cells) sheet.cells.push_back(content_of(cell));
    return sheet;
}

}  // namespace

std::vector<SheetCells> sheet_cells(const Reference<css::lang::XComponent>& model, std::size_t bound) {
    std::vector<SheetCells> out;
    for (const auto& sheet : engine_cells(model, bound)) out.push_back(sheet_of(sheet, true));
    return out;
}

// The lists returned run parallel to `before` and `after`, each in its own sheet order, while
// sheets are matched by name. With A1=1, B1=2 before and A1=1, B1=3, C1=4 after, the old side gets
// B1=2 and the new side B1=3 and C1=4.
CellReads changed_cells(const std::vector<EngineSheet>& before, const std::vector<EngineSheet>& after) {
    std::map<std::string, std::size_t> after_at;
    for (std::size_t i = 0; i < after.size(); ++i) after_at.emplace(after[i].name, i);
    CellReads out;
    // A sheet without a namesake may have been renamed: its cells are handed
    // over whole, for the comparison under its new name.
    std::vector<bool> paired(after.size(), false);
    for (const auto& old : before) {
        const auto found = after_at.find(old.name);
        // Cells are copied here only for a sheet without a namesake; the lists of matched sheets
        // start empty and are filled by the merge below.
        out.before.push_back(sheet_of(old, found == after_at.end()));
        if (found != after_at.end()) paired[found->second] = true;
    }
    for (std::size_t i = 0; i < after.size(); ++i) out.after.push_back(sheet_of(after[i], !paired[i]));
    for (std::size_t b = 0; b < before.size(); ++b) {
        const auto found = after_at.find(before[b].name);
        // Unmatched sheets are already complete. If either side of a pair was too big, both lists
        // stay empty and the mark on that side must be heeded, or the sheet would pass for
        // unchanged.
        if (found == after_at.end() || before[b].too_big || after[found->second].too_big) continue;
        const auto& old_cells = before[b].cells;
        const auto& new_cells = after[found->second].cells;
        auto& was = out.before[b].cells;
        auto& is = out.after[found->second].cells;
        auto o = old_cells.begin();
        auto n = new_cells.begin();
        // Walks both ordered lists at once, so a pair of sheets costs one pass. Where only one
        // side has the place, only that side's list gets an entry.
        while (o != old_cells.end() || n != new_cells.end()) {
            if (n == new_cells.end() || (o != old_cells.end() && by_place(*o, *n))) {
                was.push_back(content_of(*o++));
            } else if (o == old_cells.end() || by_place(*n, *o)) {
                is.push_back(content_of(*n++));
            } else {
                // Conversion to text happens only for cells that differ, which keeps a large,
                // mostly unchanged sheet cheap.
                if (!same_cell(*o, *n)) {
                    was.push_back(content_of(*o));
                    is.push_back(content_of(*n));
                }
                ++o;
                ++n;
            }
        }
    }
    return out;
}

// Reads the named sheets without a bound on their size. A name the workbook lacks makes getByName
// throw instead of being skipped.
SheetsValues sheet_values(const Reference<css::lang::XComponent>& model, const std::vector<std::string>& names,
                          sal_Int16 flags) {
    SheetsValues out;
    const Reference<css::sheet::XSpreadsheetDocument> doc(model, UNO_QUERY_THROW);
    const auto sheets = doc->getSheets();
    for (const std::string& name : names) {
        const Reference<css::sheet::XSpreadsheet> sheet(sheets->getByName(to_ou(name)), UNO_QUERY_THROW);
        // Creates the entry at once, so a sheet without matching cells appears as empty and not as
        // absent.
        auto& cells = out[name];
        const Reference<css::table::XCellRange> whole(sheet.get());  // a sheet is a range: no call
        for_each_cell_of(whole, content_blocks(Reference<css::sheet::XCellRangesQuery>(sheet, UNO_QUERY_THROW), flags),
                         true, read_values, [&](sal_Int32 row, sal_Int32 column, const css::uno::Any& item) {
                             save_check::EngineValue value;
                             OUString text;
                             if (item >>= value.number) {
                             } else if (item >>= text) {
                                 value.is_text = true;
                                 value.text = to_utf8(text);
                             } else {
                                 // A formula's error: neither number nor text.
                                 value.is_error = true;
                                 value.text = error_name(ErrorNumbering::engine,
                                                         whole->getCellByPosition(column, row)->getError());
                             }
                             // The hint makes insertion cheap while cells arrive in ascending
                             // order; out of order it costs only time, as the map still finds the
                             // right place.
                             cells.emplace_hint(cells.end(), std::pair{row, column}, std::move(value));
                         });
    }
    return out;
}

// Asks for addresses only and reads no cell values. The result has one entry for each name, in the
// order of `names`.
std::vector<Blocks> content_places(const Reference<css::lang::XComponent>& model,
                                   const std::vector<std::string>& names) {
    std::vector<Blocks> out;
    out.reserve(names.size());
    const Reference<css::sheet::XSpreadsheetDocument> doc(model, UNO_QUERY_THROW);
    const auto sheets = doc->getSheets();
    for (const std::string& name : names)
        out.push_back(content_blocks(
            Reference<css::sheet::XCellRangesQuery>(sheets->getByName(to_ou(name)), UNO_QUERY_THROW), kContent));
    return out;
}

}  // namespace orvalde::uno

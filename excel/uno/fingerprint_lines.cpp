// A sheet's rows and columns in the fingerprint: their sizes, hidden and
// filtered flags and page breaks. Runs in the engine (the reader library).
#include "excel/uno/fingerprint_facts.hpp"

#include <com/sun/star/awt/Point.hpp>
#include <com/sun/star/beans/XMultiPropertySet.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangesQuery.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XSheetCellRanges.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/table/XTableColumns.hpp>
#include <com/sun/star/table/XTableRows.hpp>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace orvalde::uno {

namespace {

using css::uno::Any;
using css::uno::Reference;
using css::uno::UNO_QUERY_THROW;

// Beyond this many rows or columns of a used area, the sizes are not
// compared one by one and the fingerprint never matches.
constexpr sal_Int32 kMostLines = 65536;

constexpr std::array kRow{"Height", "IsVisible", "IsFiltered", "IsManualPageBreak", "OptimalHeight"};
constexpr std::array kColumn{"Width", "IsVisible", "IsManualPageBreak", "OptimalWidth"};
// Rows and columns beyond the used area that are compared too: cells
// written into them leave them as they were (a row of a height of its own,
// a page break below the cells).
constexpr sal_Int32 kRowsBeyond = 16;
constexpr sal_Int32 kColumnsBeyond = 4;

// The rows and columns up to `end` that are not as the sheet's last one
// (which nothing uses). The size comes first and the optimal flag last: a
// row's optimal height follows from its contents (the engine's own fonts),
// not from what a macro set, and is left out; a column's width never does
// (the engine says every column is of optimal width).
template <class Lines, std::size_t N>
void lines_unlike_the_last(Facts& facts, const std::string& name, const Lines& lines, sal_Int32 end,
                           const std::array<const char*, N>& properties, bool optimal_left_out) {
    css::uno::Sequence<OUString> names(static_cast<sal_Int32>(N));
    for (std::size_t p = 0; p < N; ++p) names.getArray()[p] = OUString::createFromAscii(properties[p]);
    auto values = [&](sal_Int32 i) {
        const Reference<css::beans::XMultiPropertySet> line(lines->getByIndex(i), UNO_QUERY_THROW);
        auto got = line->getPropertyValues(names);
        if (bool optimal = false; optimal_left_out && (got[N - 1] >>= optimal) && optimal) got.getArray()[0] = Any();
        return got;
    };
    const sal_Int32 count = lines->getCount();
    const auto last = values(count - 1);
    for (sal_Int32 i = 0; i <= end && i < count - 1; ++i)
        if (const auto these = values(i); these != last) facts.add(name + std::to_string(i), Any(these));
}

// How far the rows (or columns) are compared: past the used area's end by
// `beyond`; after the macros, as far as before (`before`, with it) and to
// the used area's end. The fact is how far they were compared before.
sal_Int32 compared_to(Facts& facts, const std::string& name, sal_Int32 used_end, sal_Int32 beyond,
                      const FactIndex* before) {
    sal_Int32 end = used_end + beyond;
    if (before)
        if (const auto found = before->find(name); found != before->end() && (found->second >>= end)) {
            facts.add(name, found->second);
            return std::max(end, used_end + 1);
        }
    facts.add(name, Any(end));
    return end;
}

}  // namespace

bool same_fact(const std::string& name, const Any& a, const Any& b) {
    if (a == b) return true;
    // Sizes beyond the rows and columns compared are distances between two
    // positions, each rounded to the unit: they may differ by one of it
    // when the rows or columns before them change.
    sal_Int32 x = 0;
    sal_Int32 y = 0;
    return name.ends_with(" beyond") && (a >>= x) && (b >>= y) && std::abs(x - y) <= 2;
}

namespace {

// Where the rows (or columns) compared one by one before the macros end.
sal_Int32 compared_before(const std::string& name, sal_Int32 used_end, sal_Int32 beyond, const FactIndex* before) {
    sal_Int32 end = used_end + beyond;
    if (before)
        if (const auto found = before->find(name); found != before->end()) found->second >>= end;
    return end;
}

// The height of the rows after `row` to the sheet's end and the width of
// the columns after `column`, as the distance from their first cell to the
// sheet's last: a row or column of a size of its own beyond those compared
// one by one changes it.
void sizes_beyond(Facts& facts, const std::string& name, const Reference<css::sheet::XSpreadsheet>& sheet,
                  sal_Int32 row, sal_Int32 column) {
    const Reference<css::table::XColumnRowRange> lines(sheet, UNO_QUERY_THROW);
    const sal_Int32 last_row = lines->getRows()->getCount() - 1;
    const sal_Int32 last_column = lines->getColumns()->getCount() - 1;
    auto at = [&](sal_Int32 c, sal_Int32 r) {
        return Reference<css::beans::XPropertySet>(sheet->getCellByPosition(c, r), UNO_QUERY_THROW)
            ->getPropertyValue("Position")
            .get<css::awt::Point>();
    };
    const sal_Int32 r = std::min(row + 1, last_row);
    const sal_Int32 c = std::min(column + 1, last_column);
    facts.add(name + ".rows beyond", Any(at(0, last_row).Y - at(0, r).Y));
    facts.add(name + ".columns beyond", Any(at(last_column, 0).X - at(c, 0).X));
}

Any canonical_of(const Reference<css::sheet::XSheetCellRanges>& ranges) {
    const auto addresses = ranges->getRangeAddresses();
    return canonical(std::vector<css::table::CellRangeAddress>(addresses.begin(), addresses.end()));
}

}  // namespace

void lines_of(Facts& facts, const std::string& name, const Reference<css::sheet::XSpreadsheet>& sheet,
              const FactIndex* before) {
    // Rows and columns hidden anywhere on the sheet, in one call: beyond
    // those compared one by one too.
    facts.add(name + ".visible",
              canonical_of(Reference<css::sheet::XCellRangesQuery>(sheet, UNO_QUERY_THROW)->queryVisibleCells()));
    const Reference<css::sheet::XSheetCellCursor> cursor = sheet->createCursor();
    const Reference<css::sheet::XUsedAreaCursor> used(cursor, UNO_QUERY_THROW);
    used->gotoEndOfUsedArea(false);
    const auto end = Reference<css::sheet::XCellRangeAddressable>(cursor, UNO_QUERY_THROW)->getRangeAddress();
    if (end.EndRow >= kMostLines || end.EndColumn >= kMostLines) return facts.unmeasured(name + " too big");
    const Reference<css::table::XColumnRowRange> lines(sheet, UNO_QUERY_THROW);
    lines_unlike_the_last(facts, name + ".row", lines->getRows(),
                          compared_to(facts, name + ".rows to", end.EndRow, kRowsBeyond, before), kRow, true);
    lines_unlike_the_last(facts, name + ".column", lines->getColumns(),
                          compared_to(facts, name + ".columns to", end.EndColumn, kColumnsBeyond, before), kColumn,
                          false);
    sizes_beyond(facts, name, sheet, compared_before(name + ".rows to", end.EndRow, kRowsBeyond, before),
                 compared_before(name + ".columns to", end.EndColumn, kColumnsBeyond, before));
}

}  // namespace orvalde::uno

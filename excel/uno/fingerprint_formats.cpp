/*
 * Reduces the look of a sheet's cells to facts that can be compared before and after the macros
 * run. The engine's ranges of equal formatting are sampled at one cell each, and ranges whose
 * samples match are gathered under one look. Each look's cells are then put in the canonical form,
 * the looks are sorted by that form, and each is added as a pair of facts numbered by its place.
 * Number formats are collected in the same pass but end in one fact of their own. How the engine
 * splits equal cells into ranges must not show in the result, so both the joining and the sorting
 * matter.
 */
#include "excel/uno/fingerprint_facts.hpp"

#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/sheet/XSheetCellRanges.hpp>
#include <com/sun/star/sheet/XSheetCondition.hpp>
#include <com/sun/star/sheet/XSheetConditionalEntry.hpp>
#include <com/sun/star/sheet/XUniqueCellFormatRangesSupplier.hpp>
#include <com/sun/star/table/CellRangeAddress.hpp>
#include <com/sun/star/util/XMergeable.hpp>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace orvalde::uno {

namespace {

using css::uno::Any;
using css::uno::Reference;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

// A cell's format, as one cell of each range of equal formatting shows it;
// its number format apart (numbers_of). Its borders side by side: what the
// engine gives as its table border can change with cells written elsewhere.
constexpr std::array kFormat{"CellStyle",
                             "CharFontName",
                             "CharFontNameAsian",
                             "CharFontNameComplex",
                             "CharFontFamily",
                             "CharFontCharSet",
                             "CharHeight",
                             "CharHeightAsian",
                             "CharWeight",
                             "CharWeightAsian",
                             "CharPosture",
                             "CharUnderline",
                             "CharUnderlineColor",
                             "CharStrikeout",
                             "CharColor",
                             "CharContoured",
                             "CharShadowed",
                             "CharRelief",
                             "CharEmphasis",
                             "CellBackColor",
                             "IsCellBackgroundTransparent",
                             "HoriJustify",
                             "HoriJustifyMethod",
                             "VertJustify",
                             "IsTextWrapped",
                             "ShrinkToFit",
                             "RotateAngle",
                             "RotateReference",
                             "Orientation",
                             "ParaIndent",
                             "CellProtection",
                             "TopBorder2",
                             "BottomBorder2",
                             "LeftBorder2",
                             "RightBorder2",
                             "DiagonalTLBR2",
                             "DiagonalBLTR2",
                             "WritingMode",
                             "ParaTopMargin",
                             "ParaBottomMargin",
                             "ParaLeftMargin",
                             "ParaRightMargin",
                             "CellBackgroundComplexColor"};
// Compared with the number of ranges the engine returns, not of distinct looks. Each range costs
// several engine calls and a search through the looks found so far, so a sheet with more is not
// measured; exactly 4000 still is.
constexpr sal_Int32 kMostFormats = 4000;

}  // namespace

// Cuts the columns wherever a range starts or ends, joins the rows covered in each band, then
// joins neighbouring bands with the same rows. Columns 0-1 and column 2, all over rows 0-2, give
// edges 0, 2, 3 and in the end the single band {0, 2, 1, 0, 2}, just as one range over columns 0-2
// would. No ranges give an empty sequence.
Any canonical(const std::vector<css::table::CellRangeAddress>& ranges) {
    std::vector<sal_Int32> edges;
    for (const auto& r : ranges) {
        edges.push_back(r.StartColumn);
        // One past the last column, so that a range ending at column 1 and one starting at column
        // 2 share the edge 2.
        edges.push_back(r.EndColumn + 1);
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::vector<sal_Int32> out;  // band start, band end, row count of pairs, pairs...
    std::vector<std::pair<sal_Int32, sal_Int32>> last_rows;
    // Below any real column, so the first band cannot pass for the continuation of an earlier one.
    sal_Int32 last_end = -2;
    for (std::size_t e = 0; e + 1 < edges.size(); ++e) {
        std::vector<std::pair<sal_Int32, sal_Int32>> rows;
        // No range starts or ends inside a band, so testing the band's first column decides for
        // all of its columns.
        for (const auto& r : ranges)
            if (r.StartColumn <= edges[e] && r.EndColumn >= edges[e]) rows.emplace_back(r.StartRow, r.EndRow);
        std::sort(rows.begin(), rows.end());
        std::vector<std::pair<sal_Int32, sal_Int32>> merged;
        // Sorted by first row, each pair can only touch or overlap the last one merged. Rows 0-2
        // and 3-5 become 0-5; the maximum keeps 0-9 whole when 2-3 lies inside it.
        for (const auto& row : rows)
            if (!merged.empty() && row.first <= merged.back().second + 1)
                merged.back().second = std::max(merged.back().second, row.second);
            else
                merged.push_back(row);
        if (merged.empty()) continue;
        // Equal rows are not enough: a band skipped as empty leaves last_rows standing, and the
        // check on last_end stops a band from growing across that gap.
        if (merged == last_rows && last_end + 1 == edges[e]) {
            // The last band takes 3 + 2n entries for n row pairs, so its end column stands 2n + 2
            // from the back: in {0, 1, 1, 0, 2}, index 5 - 4 = 1.
            out[out.size() - 2 * merged.size() - 2] = edges[e + 1] - 1;  // the band grows
        } else {
            out.push_back(edges[e]);
            out.push_back(edges[e + 1] - 1);
            out.push_back(static_cast<sal_Int32>(merged.size()));
            for (const auto& [first, last] : merged) {
                out.push_back(first);
                out.push_back(last);
            }
            last_rows = merged;
        }
        last_end = edges[e + 1] - 1;
    }
    return Any(css::uno::Sequence<sal_Int32>(out.data(), static_cast<sal_Int32>(out.size())));
}

void formats_of(Facts& facts, const std::string& name, const Reference<css::sheet::XSpreadsheet>& sheet) {
    const Reference<css::sheet::XUniqueCellFormatRangesSupplier> supplier(sheet, UNO_QUERY_THROW);
    const auto ranges = supplier->getUniqueCellFormatRanges();
    const sal_Int32 count = ranges->getCount();
    // The sheet then gets no format facts at all, only the one that never matches, so it cannot
    // pass as unchanged.
    if (count > kMostFormats) return facts.unmeasured(name + " has too many formats");
    // Each look once, with every cell that has it; each number format too.
    std::vector<std::pair<Any, std::vector<css::table::CellRangeAddress>>> looks;
    std::map<sal_Int32, std::vector<css::table::CellRangeAddress>> numbers;
    for (sal_Int32 i = 0; i < count; ++i) {
        const Reference<css::sheet::XSheetCellRanges> range(ranges->getByIndex(i), UNO_QUERY_THROW);
        const auto addresses = range->getRangeAddresses();
        // The first address is read next, so an entry without any must be left out here.
        if (!addresses.hasElements()) continue;
        const auto& first = addresses[0];
        const auto cell = sheet->getCellByPosition(first.StartColumn, first.StartRow);
        Facts look;
        look.these("cell", cell, kFormat);
        // Asked of the whole first range, unlike the other properties, which come from its first
        // cell.
        const Reference<css::util::XMergeable> merged(
            sheet->getCellRangeByPosition(first.StartColumn, first.StartRow, first.EndColumn, first.EndRow), UNO_QUERY);
        if (merged.is()) look.add("merged", Any(merged->getIsMerged()));
        const Reference<css::beans::XPropertySet> properties(cell, UNO_QUERY_THROW);
        // Kept out of the look, so a change of number format alone neither splits nor alters a
        // look and shows only in the numbers fact.
        auto& numbered = numbers[properties->getPropertyValue("NumberFormat").get<sal_Int32>()];
        numbered.insert(numbered.end(), addresses.begin(), addresses.end());
        look.all_of("validation", properties->getPropertyValue("Validation").get<Reference<css::uno::XInterface>>());
        const Reference<css::container::XIndexAccess> conditions(properties->getPropertyValue("ConditionalFormat"),
                                                                 UNO_QUERY);
        // Entries go into the look in their order, so the same conditions in another order make
        // another look.
        for (sal_Int32 c = 0; conditions.is() && c < conditions->getCount(); ++c) {
            const Reference<css::sheet::XSheetCondition> condition(conditions->getByIndex(c), UNO_QUERY_THROW);
            const Reference<css::sheet::XSheetConditionalEntry> entry(condition, UNO_QUERY_THROW);
            look.add("condition",
                     Any(listed({condition->getFormula1(), condition->getFormula2(), entry->getStyleName()})));
            look.add("operator", Any(condition->getOperator()));
        }
        // Only the values form the key; the names are dropped, so the facts above must be added in
        // a fixed order, with the cell's properties first.
        std::vector<Any> values;
        for (const auto& fact : look.take()) values.push_back(fact.second);
        // A column the engine never filled names its style "", one it did "Default": the same look.
        if (css::uno::Sequence<Any> shown; !values.empty() && (values[0] >>= shown) && shown.hasElements()) {
            // CellStyle leads kFormat, which is why it is looked for at index 0; moving it there
            // would break this step. The extracted sequence is a separate value, so it has to be
            // stored back.
            if (OUString style; (shown[0] >>= style) && style.isEmpty()) {
                shown.getArray()[0] <<= OUString("Default");
                values[0] <<= shown;
            }
        }
        const Any key(css::uno::Sequence<Any>(values.data(), static_cast<sal_Int32>(values.size())));
        // An Any can be tested for equality but has no order to key a map by, hence the linear
        // search.
        auto found = std::find_if(looks.begin(), looks.end(), [&](const auto& l) { return l.first == key; });
        if (found == looks.end()) found = looks.insert(looks.end(), {key, {}});
        found->second.insert(found->second.end(), addresses.begin(), addresses.end());
    }
    // In the order of their first cells, which no grouping changes.
    std::vector<std::pair<Any, Any>> canonical_looks;
    canonical_looks.reserve(looks.size());
    for (const auto& [key, cells] : looks) canonical_looks.emplace_back(canonical(cells), key);
    std::sort(canonical_looks.begin(), canonical_looks.end(), [](const auto& a, const auto& b) {
        const auto x = a.first.template get<css::uno::Sequence<sal_Int32>>();
        const auto y = b.first.template get<css::uno::Sequence<sal_Int32>>();
        return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
    });
    // The number in a fact's name is its place in the sorted list, so a look added or lost early
    // in the order shifts the names of those after it.
    for (std::size_t i = 0; i < canonical_looks.size(); ++i) {
        facts.add(name + ".format" + std::to_string(i), canonical_looks[i].first);
        facts.add(name + ".format" + std::to_string(i) + ".look", canonical_looks[i].second);
    }
    facts.add(name + kNumbersFact, numbers_fact(numbers));
}

}  // namespace orvalde::uno

/*
 * Moves facts between an open workbook and the checks around its load and save. Sheet names and
 * cell values are gathered into an EngineState, through the reader inside the engine when there is
 * one and by direct calls otherwise; the comparisons themselves are left to save_check. For an
 * .xls, the facts parsed from the file decide which sheets are read at all, since each read is a
 * call to another process. Differences in formula results are judged with the help of a lazily
 * filled set of cells that change on each calculation. The remaining functions alter the model
 * before a store: print areas are cut to the format's grid and Asian fonts are set to the Western
 * ones.
 */
#include "excel/uno/engine_state.hpp"

#include "excel/save_check/package.hpp"
#include "excel/save_check/xls_facts.hpp"
#include "excel/save_check/xls_values.hpp"
#include "excel/uno/in_engine.hpp"
#include "excel/uno/sheet_reading.hpp"
#include "excel/uno/uno_support.hpp"

#include <com/sun/star/beans/XMultiPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/sheet/CellFlags.hpp>
#include <com/sun/star/sheet/XCalculatable.hpp>
#include <com/sun/star/sheet/XFormulaQuery.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XSheetCellRangeContainer.hpp>
#include <com/sun/star/sheet/XSheetCellRanges.hpp>
#include <com/sun/star/sheet/XCellRangesQuery.hpp>
#include <com/sun/star/sheet/XPrintAreas.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XUniqueCellFormatRangesSupplier.hpp>
#include <com/sun/star/style/XStyleFamiliesSupplier.hpp>
#include <com/sun/star/table/XCellRange.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cctype>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace orvalde::uno {

using css::uno::Any;
using css::uno::Reference;
using css::uno::Sequence;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

std::vector<std::string> sheet_names_of(const Reference<css::lang::XComponent>& model) {
    std::vector<std::string> names;
    const Reference<css::sheet::XSpreadsheetDocument> doc(model, UNO_QUERY_THROW);
    for (const auto& name : doc->getSheets()->getElementNames()) names.push_back(to_utf8(name));
    return names;
}

// A null `only` means all sheets, an empty one means none. `names` must be the workbook's present
// sheet names, as they replace the call that would ask for them.
save_check::EngineState engine_state(const Reference<css::lang::XComponent>& model,
                                     const Reference<css::task::XJob>& reader, CellsRead cells_read,
                                     const std::set<std::string>* only, const std::vector<std::string>* names) {
    save_check::EngineState state;
    state.sheet_names = names ? *names : sheet_names_of(model);
    // The state then has its sheet names but no values.
    if (cells_read == CellsRead::none || (only && only->empty())) return state;
    std::vector<std::string> to_read;
    // Going through the workbook's names, not through `only`, keeps its sheet order and drops
    // names in `only` that it does not have.
    for (const std::string& name : state.sheet_names)
        if (!only || only->contains(name)) to_read.push_back(name);
    const sal_Int16 flags = cells_read == CellsRead::all ? kContent : css::sheet::CellFlags::FORMULA;
    state.values =
        reader.is() ? values_read_in_engine(reader, model, to_read, flags) : sheet_values(model, to_read, flags);
    return state;
}

namespace {

// Numbers must be equal exactly, without a tolerance: this asks whether the file stores the same
// thing, not whether two results are close.
bool same_stored(const save_check::XlsCell& a, const save_check::XlsCell& b) {
    return a.kind == b.kind && a.number == b.number && a.text == b.text && a.formula == b.formula;
}

bool same_cells(const save_check::XlsSheetCells& a, const save_check::XlsSheetCells& b) {
    // With both ends given, std::equal also compares the lengths, so a sheet that gained or lost
    // cells at its end counts as different.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.first == y.first && same_stored(x.second, y.second);
    });
}

}  // namespace

// Sorts the sheets into those to read in full and those stored as loaded, then moves a sheet from
// the second group to the first when the engine holds a cell there that `saved` lacks.
save_check::EngineState values_to_check(const Reference<css::lang::XComponent>& model,
                                        const Reference<css::task::XJob>& reader, const std::vector<std::string>& names,
                                        const save_check::XlsFacts& loaded, const save_check::XlsFacts& saved) {
    // Static because stored_of returns a reference to it. A sheet with no entry in `saved` is
    // thereby treated as one without stored cells.
    static const save_check::XlsSheetCells kNone;
    auto stored_of = [&](const std::string& name) -> const save_check::XlsSheetCells& {
        const auto now = saved.cells.find(name);
        return now == saved.cells.end() ? kNone : now->second;
    };
    std::set<std::string> to_read;
    std::vector<std::string> as_loaded;
    for (const std::string& name : names) {
        const auto was = loaded.cells.find(name);
        // A sheet that `loaded` does not know, such as one added since, has nothing to be compared
        // with and is read.
        if (was == loaded.cells.end() || !same_cells(was->second, stored_of(name)))
            to_read.insert(name);
        else
            as_loaded.push_back(name);
    }
    // The places come back in the order of as_loaded; the loop below pairs the two by index.
    const auto places = as_loaded.empty() ? std::vector<Blocks>{}
                        : reader.is()     ? places_read_in_engine(reader, model, as_loaded)
                                          : content_places(model, as_loaded);
    for (std::size_t i = 0; i < as_loaded.size() && i < places.size(); ++i) {
        const auto& stored = stored_of(as_loaded[i]);
        const auto& blocks = places[i];
        // Block ends are inclusive, and positions are (row, column) from 0. A block of rows 0 to 1
        // and columns 0 to 2 asks for six positions, and one missing position is enough to have
        // the sheet read. A sheet without blocks passes.
        const bool all_stored = std::all_of(blocks.begin(), blocks.end(), [&](const auto& a) {
            for (sal_Int32 r = a.StartRow; r <= a.EndRow; ++r)
                for (sal_Int32 c = a.StartColumn; c <= a.EndColumn; ++c)
                    if (!stored.contains({r, c})) return false;
            return true;
        });
        if (!all_stored) to_read.insert(as_loaded[i]);
    }
    // When to_read stayed empty, this returns the names alone without reading a cell.
    return engine_state(model, reader, CellsRead::all, &to_read, &names);
}

void fit_print_areas(const Reference<css::lang::XComponent>& model, const save_check::XlsFacts& loaded) {
    // Indexes count from 0, so 255 is the 256th column, IV.
    const sal_Int32 last_column = 255;
    // BIFF8, version 0x0600, has 65536 rows; the versions before it have 16384 at most.
    const sal_Int32 last_row = loaded.biff_version >= 0x0600 ? 65535 : 16383;
    Reference<css::sheet::XSpreadsheets> sheets;
    for (const auto& sheet : loaded.sheets) {
        if (!sheet.print_area) continue;
        if (!sheets.is()) sheets = Reference<css::sheet::XSpreadsheetDocument>(model, UNO_QUERY_THROW)->getSheets();
        const OUString name = to_ou(sheet.name);
        if (!sheets->hasByName(name)) continue;  // a macro deleted or renamed it
        const Reference<css::sheet::XPrintAreas> print(sheets->getByName(name), UNO_QUERY_THROW);
        // A copy of the sheet's areas: changes to it reach the sheet only through setPrintAreas
        // below.
        auto areas = print->getPrintAreas();
        bool beyond = false;
        for (sal_Int32 i = 0; i < areas.getLength(); ++i) {
            auto& area = areas.getArray()[i];
            // Cutting such an area would put its end before its start, so it stays as it is.
            if (area.StartColumn > last_column || area.StartRow > last_row) continue;  // wholly beyond
            // Must come before the ends are cut, or nothing would ever be found beyond. An area of
            // columns 0 to 16383 and rows 0 to 19 sets `beyond` here and then ends at column 255,
            // row 19.
            beyond |= area.EndColumn > last_column || area.EndRow > last_row;
            area.EndColumn = std::min(area.EndColumn, last_column);
            area.EndRow = std::min(area.EndRow, last_row);
        }
        // Replaces the sheet's whole list, so the areas that already fit are passed along with the
        // cut ones. Sheets where nothing was cut are not touched.
        if (beyond) print->setPrintAreas(areas);
    }
}

namespace {

// Whether a cell's formula gives a new result on every calculation (today's
// date, random numbers, references it works out anew). A sheet's formulas
// are read in one call the first time one of its cells is asked about.
class VolatileCells {
public:
    explicit VolatileCells(const Reference<css::lang::XComponent>& model) : model_(model) {}

    // A formula that takes a random number from another cell changes with
    // it, as the formulas that depend on one do.
    bool operator()(const std::string& sheet, int row, int column) {
        // A sheet's areas are kept once worked out, even when there are none, so changes to its
        // formulas after the first question are not seen.
        auto known = sheets_.find(sheet);
        if (known == sheets_.end()) known = sheets_.emplace(sheet, dependents(sheet, read(sheet))).first;
        return std::any_of(known->second.begin(), known->second.end(), [&](const css::table::CellRangeAddress& a) {
            return a.StartRow <= row && row <= a.EndRow && a.StartColumn <= column && column <= a.EndColumn;
        });
    }

private:
    std::set<std::pair<int, int>> read(const std::string& name) const {
        // The opening bracket is part of each name, so RAND( does not match RANDBETWEEN(, which
        // needs its own entry. The text is searched anywhere, so =1+RAND() is found as well.
        static constexpr std::array kVolatile = {"NOW(",    "TODAY(",    "RAND(", "RANDBETWEEN(",
                                                 "OFFSET(", "INDIRECT(", "INFO(", "CELL("};
        const Reference<css::sheet::XSpreadsheetDocument> doc(model_, UNO_QUERY_THROW);
        const Reference<css::sheet::XSpreadsheet> sheet(doc->getSheets()->getByName(to_ou(name)), UNO_QUERY_THROW);
        std::set<std::pair<int, int>> out;
        for_each_cell_of(Reference<css::table::XCellRange>(sheet.get()),
                         content_blocks(Reference<css::sheet::XCellRangesQuery>(sheet, UNO_QUERY_THROW),
                                        css::sheet::CellFlags::FORMULA),
                         true, read_formulas, [&](sal_Int32 row, sal_Int32 column, const OUString& item) {
                             std::string formula = to_utf8(item);
                             // The cast matters for UTF-8 bytes above 127: toupper has undefined
                             // behaviour for a negative char.
                             for (char& ch : formula)
                                 ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                             if (std::any_of(kVolatile.begin(), kVolatile.end(),
                                             [&](const char* f) { return formula.find(f) != std::string::npos; }))
                                 out.insert({row, column});
                         });
        return out;
    }

    // The areas of the formulas that depend on `cells`, at any remove up to
    // kRemoves: one query of the engine per remove, each of which goes over
    // all of the sheet's formulas.
    std::vector<css::table::CellRangeAddress> dependents(const std::string& name,
                                                         const std::set<std::pair<int, int>>& cells) const {
        // Bounds the engine queries for long chains: a formula more than 16 steps away from a
        // volatile one may not be counted as changing.
        static constexpr int kRemoves = 16;
        if (cells.empty()) return {};
        const Reference<css::sheet::XSpreadsheetDocument> doc(model_, UNO_QUERY_THROW);
        const Reference<css::sheet::XCellRangeAddressable> sheet(doc->getSheets()->getByName(to_ou(name)),
                                                                 UNO_QUERY_THROW);
        const sal_Int16 index = sheet->getRangeAddress().Sheet;
        const Reference<css::sheet::XSheetCellRangeContainer> all(
            Reference<css::lang::XMultiServiceFactory>(model_, UNO_QUERY_THROW)
                ->createInstance("com.sun.star.sheet.SheetCellRanges"),
            UNO_QUERY_THROW);
        Sequence<css::table::CellRangeAddress> seeds(static_cast<sal_Int32>(cells.size()));
        auto* seed = seeds.getArray();
        // The address takes sheet, start column, start row, end column, end row, while the pair
        // holds the row first: (4, 2) becomes {index, 2, 4, 2, 4}.
        for (const auto& [row, column] : cells) *seed++ = {index, column, row, column, row};
        all->addRangeAddresses(seeds, true);
        // Counts cells, not areas, because merging can add cells while the number of areas stays
        // the same or falls. The count is 64-bit: 1048576 rows by 16384 columns exceed 32 bits.
        const auto size = [&] {
            std::int64_t n = 0;
            for (const auto& a : all->getRangeAddresses())
                n += std::int64_t{a.EndRow - a.StartRow + 1} * (a.EndColumn - a.StartColumn + 1);
            return n;
        };
        const Reference<css::sheet::XFormulaQuery> query(all, UNO_QUERY_THROW);
        // The query works on `all` itself, so each pass starts from the cells found so far. With
        // A1 =RAND(), B1 =A1 and C1 =B1, the size goes 1, 2, 3, and the next pass finds 3 again
        // and stops. Circular references end the same way.
        for (std::int64_t known = size(), remove = 0; remove < kRemoves; ++remove) {
            all->addRangeAddresses(query->queryDependents(false)->getRangeAddresses(), true);
            const std::int64_t now = size();
            if (now == known) break;
            known = now;
        }
        const auto areas = all->getRangeAddresses();
        return {areas.begin(), areas.end()};
    }

    Reference<css::lang::XComponent> model_;
    std::map<std::string, std::vector<css::table::CellRangeAddress>> sheets_;
};

}  // namespace

// Only sheets where the file stores a formula are compared; without any, the engine is not asked.
// VolatileCells is handed over unfilled and reads a sheet's formulas only when the comparison asks
// about a cell of it.
std::optional<std::string> results_changed_by_loading(const Reference<css::lang::XComponent>& model,
                                                      const Reference<css::task::XJob>& reader, const std::string& path,
                                                      const save_check::XlsFacts& file,
                                                      const std::vector<std::string>& loaded) {
    // Each call goes to the engine's process: only sheets with formulas are read.
    std::set<std::string> with_formulas;
    for (const auto& [sheet, cells] : file.cells)
        if (std::any_of(cells.begin(), cells.end(), [](const auto& c) { return c.second.formula; }))
            with_formulas.insert(sheet);
    if (with_formulas.empty()) return std::nullopt;
    const auto changes = save_check::loaded_result_differences(
        file, engine_state(model, reader, CellsRead::formulas, &with_formulas, &loaded), VolatileCells(model));
    if (changes.empty()) return std::nullopt;
    return "ブック「" + path + "」は、表計算エンジン (LibreOffice) で読み込むと計算結果が変わるため処理しません（" +
           save_check::describe(changes) + "）。ファイルは元のままです。";
}

save_check::EngineState recalculated(const Reference<css::lang::XComponent>& model,
                                     const Reference<css::task::XJob>& reader, const save_check::EngineState& before) {
    // calculateAll also recalculates formulas the engine holds to be up to date, which calculate
    // would leave alone. `before` has to be read ahead of this call, as the old results are gone
    // after it.
    Reference<css::sheet::XCalculatable>(model, UNO_QUERY_THROW)->calculateAll();
    auto after = engine_state(model, reader, CellsRead::all);
    after.calculation_changes = save_check::recalculation_changes(before, after, VolatileCells(model));
    return after;
}

namespace {

// Gives `target` the Asian font of its Western one where they differ. A
// protected sheet's cells refuse it: they keep what they have.
void align_asian_font(const Reference<css::beans::XMultiPropertySet>& target) {
    // Callers pass the result of a query, which is null for an object without this interface.
    if (!target.is()) return;
    auto names_of = [](std::initializer_list<const char*> list) {
        Sequence<OUString> names(static_cast<sal_Int32>(list.size()));
        OUString* at = names.getArray();
        for (const char* name : list) *at++ = OUString::createFromAscii(name);
        return names;
    };
    // Has to list the properties in the same order as `asian`: values are read by this list and
    // set by the other, matched by position.
    static const Sequence<OUString> western =
        names_of({"CharFontName", "CharFontFamily", "CharFontCharSet", "CharFontPitch"});
    static const Sequence<OUString> asian =
        names_of({"CharFontNameAsian", "CharFontFamilyAsian", "CharFontCharSetAsian", "CharFontPitchAsian"});
    static const Sequence<OUString> both = names_of({"CharFontName", "CharFontNameAsian"});
    try {
        const Sequence<Any> names = target->getPropertyValues(both);
        OUString western_name, asian_name;
        names[0] >>= western_name;
        names[1] >>= asian_name;
        // The name stays empty when the value read holds no string, and then there is nothing to
        // copy. Only names are compared: with equal names, a differing family, character set or
        // pitch is left alone.
        if (western_name.isEmpty() || western_name == asian_name) return;
        target->setPropertyValues(asian, target->getPropertyValues(western));
    } catch (const css::uno::Exception&) {
    }
}

}  // namespace

void align_asian_fonts(const Reference<css::lang::XComponent>& model) {
    // The default style first, so that cells that only take its font get no
    // font of their own.
    const Reference<css::style::XStyleFamiliesSupplier> families(model, UNO_QUERY);
    if (families.is()) {
        const Reference<css::container::XNameAccess> styles(families->getStyleFamilies()->getByName("CellStyles"),
                                                            UNO_QUERY);
        // The one every other style takes its fonts from; the cells of another
        // style are aligned below, range by range.
        if (styles.is() && styles->hasByName("Default"))
            align_asian_font(Reference<css::beans::XMultiPropertySet>(styles->getByName("Default"), UNO_QUERY));
    }
    const Reference<css::sheet::XSpreadsheetDocument> document(model, UNO_QUERY);
    if (!document.is()) return;
    const Reference<css::container::XIndexAccess> sheets(document->getSheets(), UNO_QUERY_THROW);
    for (sal_Int32 i = 0; i < sheets->getCount(); ++i) {
        const Reference<css::sheet::XUniqueCellFormatRangesSupplier> formats(sheets->getByIndex(i), UNO_QUERY);
        if (!formats.is()) continue;
        // Each entry gathers the ranges that share one format, so a font is set once per format
        // and not once per cell.
        const Reference<css::container::XIndexAccess> ranges = formats->getUniqueCellFormatRanges();
        for (sal_Int32 r = 0; ranges.is() && r < ranges->getCount(); ++r)
            align_asian_font(Reference<css::beans::XMultiPropertySet>(ranges->getByIndex(r), UNO_QUERY));
    }
}

}  // namespace orvalde::uno

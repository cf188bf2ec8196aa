#include "excel/uno/engine_state.hpp"

#include "excel/cell_text.hpp"
#include "excel/save_check/package.hpp"
#include "excel/save_check/xls_facts.hpp"
#include "excel/save_check/xls_values.hpp"
#include "excel/uno/uno_support.hpp"

#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/sheet/CellFlags.hpp>
#include <com/sun/star/sheet/XCalculatable.hpp>
#include <com/sun/star/sheet/XCellRangesQuery.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XCellRangeFormula.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/table/CellRangeAddress.hpp>
#include <com/sun/star/table/XCellRange.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>

namespace orvalde::uno {

using css::uno::Reference;
using css::uno::UNO_QUERY_THROW;

std::vector<std::string> sheet_names_of(const Reference<css::lang::XComponent>& model) {
    std::vector<std::string> names;
    const Reference<css::sheet::XSpreadsheetDocument> doc(model, UNO_QUERY_THROW);
    for (const auto& name : doc->getSheets()->getElementNames()) names.push_back(to_utf8(name));
    return names;
}

namespace {

// Calls f(range, its address) for each block of cells of a sheet that hold
// something of `flags` (values, texts, formulas): a sheet formatted to its
// last row has a used area of millions of empty cells, its content a few.
template <class F>
void for_each_content_range(const Reference<css::sheet::XSpreadsheet>& sheet, sal_Int16 flags, F&& f) {
    const auto ranges = Reference<css::sheet::XCellRangesQuery>(sheet, UNO_QUERY_THROW)->queryContentCells(flags);
    const Reference<css::container::XIndexAccess> list(ranges, UNO_QUERY_THROW);
    for (sal_Int32 i = 0; i < list->getCount(); ++i) {
        const Reference<css::table::XCellRange> range(list->getByIndex(i), UNO_QUERY_THROW);
        f(range, Reference<css::sheet::XCellRangeAddressable>(range, UNO_QUERY_THROW)->getRangeAddress());
    }
}

constexpr sal_Int16 kContent = css::sheet::CellFlags::VALUE | css::sheet::CellFlags::DATETIME |
                               css::sheet::CellFlags::STRING | css::sheet::CellFlags::FORMULA;

// The engine's error codes as Excel shows them.
std::string error_name(sal_Int32 code) {
    switch (code) {
        case 503:
            return "#NUM!";
        case 519:
            return "#VALUE!";
        case 521:
            return "#NULL!";
        case 524:
            return "#REF!";
        case 525:
            return "#NAME?";
        case 532:
            return "#DIV/0!";
        case 32767:
            return "#N/A";
        default:
            return "Err:" + std::to_string(code);
    }
}

}  // namespace

save_check::EngineState engine_state(const Reference<css::lang::XComponent>& model, bool values) {
    save_check::EngineState state;
    state.sheet_names = sheet_names_of(model);
    if (!values) return state;
    const Reference<css::sheet::XSpreadsheetDocument> doc(model, UNO_QUERY_THROW);
    const Reference<css::container::XIndexAccess> sheets(doc->getSheets(), UNO_QUERY_THROW);
    for (sal_Int32 i = 0; i < sheets->getCount(); ++i) {
        const Reference<css::sheet::XSpreadsheet> sheet(sheets->getByIndex(i), UNO_QUERY_THROW);
        const std::string name = to_utf8(Reference<css::container::XNamed>(sheet, UNO_QUERY_THROW)->getName());
        auto& cells = state.values[name];
        for_each_content_range(sheet, kContent, [&](const Reference<css::table::XCellRange>& range, const auto& area) {
            const auto data = Reference<css::sheet::XCellRangeData>(range, UNO_QUERY_THROW)->getDataArray();
            for (sal_Int32 r = 0; r < data.getLength(); ++r)
                for (sal_Int32 c = 0; c < data[r].getLength(); ++c) {
                    save_check::EngineValue value;
                    OUString text;
                    if (data[r][c] >>= value.number) {
                    } else if (data[r][c] >>= text) {
                        value.is_text = true;
                        value.text = to_utf8(text);
                    } else {
                        // A formula's error: neither number nor text.
                        value.is_error = true;
                        value.text = error_name(range->getCellByPosition(c, r)->getError());
                    }
                    cells[{area.StartRow + r, area.StartColumn + c}] = std::move(value);
                }
        });
    }
    return state;
}

std::vector<SheetCells> sheet_cells(const Reference<css::lang::XComponent>& model, std::size_t bound) {
    std::vector<SheetCells> out;
    std::size_t read = 0;
    const Reference<css::sheet::XSpreadsheetDocument> doc(model, UNO_QUERY_THROW);
    const Reference<css::container::XIndexAccess> sheets(doc->getSheets(), UNO_QUERY_THROW);
    for (sal_Int32 i = 0; i < sheets->getCount(); ++i) {
        const Reference<css::sheet::XSpreadsheet> sheet(sheets->getByIndex(i), UNO_QUERY_THROW);
        SheetCells& cells = out.emplace_back();
        cells.name = to_utf8(Reference<css::container::XNamed>(sheet, UNO_QUERY_THROW)->getName());
        // The blocks' sizes first: a sheet over the bound is not read at all.
        std::vector<std::pair<Reference<css::table::XCellRange>, css::table::CellRangeAddress>> blocks;
        std::size_t area = 0;
        for_each_content_range(sheet, kContent, [&](const Reference<css::table::XCellRange>& range, const auto& at) {
            area += static_cast<std::size_t>(at.EndRow - at.StartRow + 1) *
                    static_cast<std::size_t>(at.EndColumn - at.StartColumn + 1);
            blocks.emplace_back(range, at);
        });
        if (area > bound - read) {
            cells.too_big = true;
            continue;
        }
        read += area;
        for (const auto& [range, at] : blocks) {
            const auto data = Reference<css::sheet::XCellRangeData>(range, UNO_QUERY_THROW)->getDataArray();
            const auto formulas = Reference<css::sheet::XCellRangeFormula>(range, UNO_QUERY_THROW)->getFormulaArray();
            for (sal_Int32 r = 0; r < data.getLength(); ++r)
                for (sal_Int32 c = 0; c < data[r].getLength(); ++c) {
                    CellContent cell;
                    cell.row = static_cast<std::uint32_t>(at.StartRow + r);
                    cell.column = static_cast<std::uint32_t>(at.StartColumn + c);
                    double number = 0;
                    OUString text;
                    if (data[r][c] >>= number) {
                        cell.value = number_text(number);
                        cell.is_number = true;
                    } else if (data[r][c] >>= text) {
                        cell.value = to_utf8(text);
                    } else {
                        cell.value = error_name(range->getCellByPosition(c, r)->getError());
                    }
                    if (r < formulas.getLength() && c < formulas[r].getLength() && formulas[r][c].startsWith("="))
                        cell.formula = to_utf8(formulas[r][c]);
                    cells.cells.push_back(std::move(cell));
                }
        }
        std::sort(cells.cells.begin(), cells.cells.end(), [](const CellContent& a, const CellContent& b) {
            return std::tie(a.row, a.column) < std::tie(b.row, b.column);
        });
    }
    return out;
}

namespace {

// Whether a cell's formula gives a new result on every calculation (today's
// date, random numbers, references it works out anew). A sheet's formulas
// are read in one call the first time one of its cells is asked about.
class VolatileCells {
public:
    explicit VolatileCells(const Reference<css::lang::XComponent>& model) : model_(model) {}

    bool operator()(const std::string& sheet, int row, int column) {
        auto known = sheets_.find(sheet);
        if (known == sheets_.end()) known = sheets_.emplace(sheet, read(sheet)).first;
        return known->second.contains({row, column});
    }

private:
    std::set<std::pair<int, int>> read(const std::string& name) const {
        static constexpr std::array kVolatile = {"NOW(",    "TODAY(",    "RAND(", "RANDBETWEEN(",
                                                 "OFFSET(", "INDIRECT(", "INFO(", "CELL("};
        const Reference<css::sheet::XSpreadsheetDocument> doc(model_, UNO_QUERY_THROW);
        const Reference<css::sheet::XSpreadsheet> sheet(doc->getSheets()->getByName(to_ou(name)), UNO_QUERY_THROW);
        std::set<std::pair<int, int>> out;
        for_each_content_range(
            sheet, css::sheet::CellFlags::FORMULA,
            [&](const Reference<css::table::XCellRange>& range, const auto& area) {
                const auto formulas =
                    Reference<css::sheet::XCellRangeFormula>(range, UNO_QUERY_THROW)->getFormulaArray();
                for (sal_Int32 r = 0; r < formulas.getLength(); ++r)
                    for (sal_Int32 c = 0; c < formulas[r].getLength(); ++c) {
                        std::string formula = to_utf8(formulas[r][c]);
                        for (char& ch : formula) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                        if (std::any_of(kVolatile.begin(), kVolatile.end(),
                                        [&](const char* f) { return formula.find(f) != std::string::npos; }))
                            out.insert({area.StartRow + r, area.StartColumn + c});
                    }
            });
        return out;
    }

    Reference<css::lang::XComponent> model_;
    std::map<std::string, std::set<std::pair<int, int>>> sheets_;
};

}  // namespace

std::optional<std::string> results_changed_by_loading(const Reference<css::lang::XComponent>& model,
                                                      const std::string& path) {
    if (!save_check::is_xls(path)) return std::nullopt;
    save_check::XlsFacts file;
    try {
        file = save_check::read_xls_facts(std::filesystem::path(path));
    } catch (const save_check::PackageError&) {
        return std::nullopt;
    }
    const auto changes = save_check::loaded_result_differences(file, engine_state(model, true), VolatileCells(model));
    if (changes.empty()) return std::nullopt;
    return "ブック「" + path + "」は、表計算エンジン (LibreOffice) で読み込むと計算結果が変わるため処理しません（" +
           save_check::describe(changes) + "）。ファイルは元のままです。";
}

save_check::EngineState recalculated(const Reference<css::lang::XComponent>& model,
                                     const save_check::EngineState& before) {
    Reference<css::sheet::XCalculatable>(model, UNO_QUERY_THROW)->calculateAll();
    auto after = engine_state(model, true);
    after.calculation_changes = save_check::recalculation_changes(before, after, VolatileCells(model));
    return after;
}

}  // namespace orvalde::uno

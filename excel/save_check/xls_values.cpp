/*
 * Compares cell values pairwise: what an engine held against what a saved .xls stores, an engine's
 * values before against after a recalculation, and an .xls file's formula results against what the
 * engine holds. Each comparison walks the sheets and cells of one side and looks them up by sheet
 * name and position on the other. Cells that differ gather per sheet, so a sheet yields at most
 * one finding, and an empty vector means no difference was found. What a missing sheet or cell
 * means depends on the comparison.
 */
#include "excel/save_check/xls_values.hpp"

#include <cmath>

namespace orvalde::save_check {

namespace {

// Findings name this many cells; the rest appear only as a number, which keeps the message short.
constexpr std::size_t kCellsNamed = 5;

// Error is tested before text and text before number, so values of different kinds never reach the
// numeric comparison.
bool same_value(const EngineValue& a, const EngineValue& b) {
    if (a.is_error || b.is_error) return a.is_error == b.is_error && a.text == b.text;
    if (a.is_text || b.is_text) return a.is_text == b.is_text && a.text == b.text;
    // The tolerance is relative, with a floor for small numbers: around 1000000 a gap of 0.000001
    // passes, while between 0 and 1 the limit stays at 1e-12.
    const double scale = std::max(std::fabs(a.number), std::fabs(b.number));
    return std::fabs(a.number - b.number) <= 1e-12 * std::max(scale, 1.0);
}

// `count` is the full number of cells and may exceed the names given: with 7 cells, five are named
// and the text ends in " ほか 2 件".
std::string cells_text(const std::vector<std::string>& named, std::size_t count) {
    std::string cells;
    for (const auto& w : named) cells += (cells.empty() ? "" : ", ") + w;
    if (count > kCellsNamed) cells += " ほか " + std::to_string(count - kCellsNamed) + " 件";
    return cells;
}

// The cells of one sheet found to differ, as one finding naming the first few.
class Cells {
public:
    // Counts past the cap too, since cells_text needs the full number to say how many were left
    // out.
    void add(const std::pair<int, int>& at) {
        if (++count_ <= kCellsNamed) named_.push_back(cell_name(at));
    }
    void report(const std::string& sheet, const char* what, std::vector<Finding>& out) const {
        if (count_ == 0) return;
        std::string text = "シート「" + sheet;
        text.append("」のセル ").append(cells_text(named_, count_)).append(" の").append(what);
        out.push_back({Invariant::stored_value, std::move(text)});
    }

private:
    std::vector<std::string> named_;
    std::size_t count_ = 0;
};

// Compares across two types, so the stored cell's kind must match what the engine holds as well as
// its content. A stored boolean is compared through its number.
bool same(const EngineValue& engine, const XlsCell& stored) {
    if (engine.is_error || stored.kind == XlsCell::Kind::error)
        return engine.is_error && stored.kind == XlsCell::Kind::error && engine.text == stored.text;
    // An empty text is what the engine gives for an empty cell too; only a
    // formula's result stored as something else differs.
    if (engine.is_text && engine.text.empty())
        return !stored.formula || (stored.kind == XlsCell::Kind::text && stored.text.empty());
    // Kind matters even when the content looks alike: the engine's text "12" differs from a stored
    // number 12.
    if (engine.is_text) return stored.kind == XlsCell::Kind::text && stored.text == engine.text;
    if (stored.kind != XlsCell::Kind::number && stored.kind != XlsCell::Kind::boolean) return false;
    const double scale = std::max(std::fabs(engine.number), std::fabs(stored.number));
    return std::fabs(engine.number - stored.number) <= 1e-12 * std::max(scale, 1.0);
}

}  // namespace

std::vector<Finding> stored_value_differences(const EngineState& engine, const XlsFacts& saved) {
    std::vector<Finding> out;
    for (const auto& [sheet, values] : engine.values) {
        const auto stored = saved.cells.find(sheet);
        Cells wrong;
        // Walks the engine's cells, so a cell that only the file has is not reported.
        for (const auto& [at, value] : values) {
            const XlsCell* cell = nullptr;
            if (stored != saved.cells.end())
                if (const auto c = stored->second.find(at); c != stored->second.end()) cell = &c->second;
            // A cell absent from the file, or whose whole sheet is absent, differs when the engine
            // holds a number or a non-empty text; an error or an empty text passes.
            if (cell ? same(value, *cell) : value.is_error || (value.is_text && value.text.empty())) continue;
            wrong.add(at);
        }
        wrong.report(sheet, "保存される値（計算結果と違う）", out);
    }
    return out;
}

std::vector<Finding> recalculation_changes(const EngineState& before, const EngineState& after,
                                           const std::function<bool(const std::string&, int, int)>& is_volatile) {
    std::vector<Finding> out;
    for (const auto& [sheet, values] : after.values) {
        const auto was = before.values.find(sheet);
        // A sheet without earlier values has nothing to compare with and is skipped, as is a
        // single new cell below.
        if (was == before.values.end()) continue;
        Cells changed;
        for (const auto& [at, value] : values) {
            const auto old = was->second.find(at);
            // The order matters: `old` must be checked before it is dereferenced, and is_volatile
            // is asked only about cells that really changed.
            if (old == was->second.end() || same_value(old->second, value) || is_volatile(sheet, at.first, at.second))
                continue;
            changed.add(at);
        }
        changed.report(sheet, "計算結果（表計算エンジンで計算し直すと変わる）", out);
    }
    return out;
}

std::vector<Finding> loaded_result_differences(const XlsFacts& file, const EngineState& engine,
                                               const std::function<bool(const std::string&, int, int)>& is_volatile) {
    std::vector<Finding> out;
    for (const auto& [sheet, cells] : file.cells) {
        const auto held = engine.values.find(sheet);
        if (held == engine.values.end()) continue;
        Cells changed;
        for (const auto& [at, cell] : cells) {
            // An empty text is what writers that do not calculate store for
            // a formula's result: a placeholder, not Excel's value.
            if (!cell.formula || (cell.kind == XlsCell::Kind::text && cell.text.empty())) continue;
            const auto value = held->second.find(at);
            // Formulas the engine holds no value for are passed over, not reported; as above,
            // is_volatile is asked last.
            if (value == held->second.end() || same(value->second, cell) || is_volatile(sheet, at.first, at.second))
                continue;
            changed.add(at);
        }
        changed.report(sheet, "計算結果（表計算エンジンでは Excel と違う値になる）", out);
    }
    return out;
}

}  // namespace orvalde::save_check

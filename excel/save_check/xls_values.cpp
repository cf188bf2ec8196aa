#include "excel/save_check/xls_values.hpp"

#include <cmath>

namespace orvalde::save_check {

namespace {

constexpr std::size_t kCellsNamed = 5;

std::string cell_name(int row, int column) {
    std::string letters;
    for (int c = column + 1; c > 0; c = (c - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    return letters + std::to_string(row + 1);
}

bool same(const EngineValue& engine, const XlsCell& stored) {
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
        std::vector<std::string> wrong;
        std::size_t count = 0;
        for (const auto& [at, value] : values) {
            const XlsCell* cell = nullptr;
            if (stored != saved.cells.end())
                if (const auto c = stored->second.find(at); c != stored->second.end()) cell = &c->second;
            if (cell ? same(value, *cell) : value.is_text && value.text.empty()) continue;
            if (++count <= kCellsNamed) wrong.push_back(cell_name(at.first, at.second));
        }
        if (count == 0) continue;
        std::string cells;
        for (const auto& w : wrong) cells += (cells.empty() ? "" : ", ") + w;
        if (count > kCellsNamed) cells += " ほか " + std::to_string(count - kCellsNamed) + " 件";
        std::string text = "シート「" + sheet;
        text.append("」のセル ").append(cells).append(" の保存される値（計算結果と違う）");
        out.push_back({Invariant::stored_value, std::move(text)});
    }
    return out;
}

}  // namespace orvalde::save_check

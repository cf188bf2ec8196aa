#include "excel/save_check/save_check.hpp"

#include "excel/save_check/comment_authors.hpp"
#include "excel/save_check/facts.hpp"
#include "excel/save_check/findings.hpp"
#include "excel/save_check/inventory.hpp"
#include "text/cell_address.hpp"
#include "text/utf8.hpp"
#include "text/workbook_names.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <tuple>

namespace orvalde::save_check {

namespace {

// The engine's xlsx save places a comment's box by walking from A1 to the
// comment's cell, about max(row, column) steps; a step costs about 10 us plus
// 15 ns per column left of it (measured with the engine here: 10 s of CPU for
// A1048576, 30 s for ALL1048576, 20 s for XFD100000). Past a minute for the
// whole workbook a save counts as one that does not end.
constexpr double kStepSeconds = 10e-6;
constexpr double kColumnSeconds = 15e-9;
constexpr double kCommentSeconds = 60;

Package open(const Source& source) {
    if (const auto* bytes = std::get_if<std::string_view>(&source)) return Package::open_bytes(*bytes);
    return Package::open_file(std::get<std::filesystem::path>(source));
}

}  // namespace

bool is_blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

bool is_checked(const std::filesystem::path& workbook) { return is_package(workbook_kind_of_path(workbook)); }

namespace {

Finding unreadable(const PackageError& e) {
    return {Invariant::package, std::string("ブック全体（開けないファイルになる: ") + e.what() + "）"};
}

}  // namespace

std::vector<Finding> check_package(const Source& package) {
    WorkbookFacts facts;
    try {
        facts = read_facts(open(package));
    } catch (const PackageError& e) {
        return {unreadable(e)};
    }
    Findings out;
    for (const auto& f : facts.faults) out.add(f);
    for (const auto& [name, sheet] : facts.sheets)
        if (sheet.header_picture && !sheet.header_media)
            out.add(Invariant::header_picture, sheet_where(name), "", "ヘッダー/フッターの画像", "見つからない");
    return out.list();
}

struct PackageRead {
    WorkbookFacts facts;
    Inventory inventory;
};

namespace {

PackageRead read_package(const Source& source, const ResultsAsked* asked = nullptr) {
    const Package package = open(source);
    InventoryReader inventory(package);
    PackageRead out;
    out.facts = read_facts(
        package,
        [&](const std::string& name, const Relationship& part, pugi::xml_node root) {
            inventory.add_sheet(name, part, root);
        },
        asked);
    out.inventory = inventory.take();
    return out;
}

}  // namespace

CheckReading read_for_check(const Source& package) {
    CheckReading out;
    try {
        out.read_ = std::make_shared<const PackageRead>(read_package(package));
    } catch (const PackageError&) {
    }
    return out;
}

std::vector<Finding> check_save(const Source& original, const Source& saved) {
    return check_save(read_for_check(original), saved);
}

std::vector<Finding> check_save(const CheckReading& original, const Source& saved) {
    if (!original.readable()) return {};
    const WorkbookFacts& before = original.read_->facts;
    const Inventory& held = original.read_->inventory;
    WorkbookFacts after;
    Inventory kept;
    // The saved results of the formulas whose result was an error.
    ResultsAsked asked;
    for (const auto& [name, sheet] : before.sheets)
        for (const auto& [cell, result] : sheet.results) asked[name].insert(cell);
    try {
        auto read = read_package(saved, &asked);
        after = std::move(read.facts);
        kept = std::move(read.inventory);
    } catch (const PackageError& e) {
        return {unreadable(e)};
    }

    // A place where the original had a fault already is left as it is; for
    // formulas any fault there counts, the save may turn one into another.
    std::set<std::tuple<Invariant, std::string, std::string, std::string>> known;
    auto key = [](const Fault& f) { return std::make_tuple(f.invariant, f.where, f.item, f.subject); };
    for (const auto& f : before.faults) known.insert(key(f));

    Findings out;
    for (const auto& f : after.faults)
        if (!known.contains(key(f))) out.add(f);

    if (before.read_only_recommended && !after.read_only_recommended)
        out.add(Invariant::read_only_flag, "ブック全体", "", "読み取り専用の推奨", "失われる");
    for (const auto& [name, was] : before.sheets) {
        const auto now = after.sheets.find(name);
        if (now == after.sheets.end()) continue;  // a macro may delete sheets
        for (const auto& [cell, author] : was.comment_authors) {
            const auto c = now->second.comment_authors.find(cell);
            if (!is_blank(author) && c != now->second.comment_authors.end() && is_blank(c->second))
                out.add(Invariant::comment_author, sheet_where(name), "セル " + cell, "コメントの作成者", "空欄になる");
        }
        if (was.header_picture && was.header_media && !(now->second.header_picture && now->second.header_media))
            out.add(Invariant::header_picture, sheet_where(name), "", "ヘッダー/フッターの画像", "失われる");
        // The engine does not take an error result from the file: it
        // calculates the formula again, and some functions give another
        // error than Excel's (LOG(-1) is #NUM! in Excel, #VALUE! in the
        // engine); under manual calculation it does not, and stores 0. An
        // error of the same formula stored as another value is the engine's
        // own, unless a calculation may have made it a value.
        for (const auto& [cell, result] : was.results) {
            const auto r = now->second.results.find(cell);
            if (r == now->second.results.end() || r->second.formula != result.formula ||
                r->second.value == result.value || (r->second.type != "e" && !before.manual_calculation))
                continue;
            out.add(Invariant::stored_value, sheet_where(name), "セル " + cell, "計算結果",
                    r->second.type == "e" ? "表計算エンジンでは Excel と違う値になる" : "エラーが値として保存される");
        }
        // A chart sheet's chart cannot be deleted, only the sheet with it.
        if (was.chart_sheet && was.charts > 0 && now->second.charts == 0)
            out.add(Invariant::chart_sheet, sheet_where(name), "", "グラフ", "失われる");
    }
    auto findings = out.list();
    for (auto& f : inventory_losses(held, kept))
        if (std::none_of(findings.begin(), findings.end(), [&](const Finding& g) { return g.text == f.text; }))
            findings.push_back(std::move(f));
    return findings;
}

std::vector<Finding> save_hazards(const Source& workbook) {
    // Only the comments: this runs before every save.
    std::map<std::string, std::vector<std::string>> commented;
    try {
        commented = comment_cells(open(workbook));
    } catch (const PackageError&) {
        return {};
    }
    struct Costly {
        std::string sheet, cell;
        double seconds;
    };
    std::vector<Costly> comments;
    double total = 0;
    for (const auto& [name, cells] : commented) {
        for (const auto& cell : cells) {
            const auto [col, row] = parse_cell_reference(cell);
            const double seconds =
                static_cast<double>(std::max(row, col)) * (kStepSeconds + kColumnSeconds * static_cast<double>(col));
            total += seconds;
            comments.push_back({name, cell, seconds});
        }
    }
    if (total <= kCommentSeconds) return {};
    // Name the comments that cost much on their own, at least the costliest.
    std::stable_sort(comments.begin(), comments.end(),
                     [](const Costly& a, const Costly& b) { return a.seconds > b.seconds; });
    Findings out;
    for (const auto& c : comments) {
        if (c.seconds < kCommentSeconds / 6 && &c != &comments.front()) break;
        out.add(Invariant::save_time, sheet_where(c.sheet), "セル " + c.cell, "コメント",
                "この位置ではエンジンの保存に数分以上かかる");
    }
    return out.list();
}

std::string describe(const std::vector<Finding>& findings) {
    std::string out;
    for (const auto& f : findings) out += (out.empty() ? "" : "、") + f.text;
    return out;
}

}  // namespace orvalde::save_check

/*
 * Reads which number format, font and alignment a sheet's cells have, and reports what a save
 * changed in them. read_cell_styles turns the styles part into lists indexed by a cell's style
 * number; read_sheet_cells uses these to record the cells that differ from style 0, along with a
 * sorted list of the cells that show something; cell_losses compares two such records, one from
 * before the save and one from after. Fonts and alignments are stored only where they differ from
 * the default, so the comparison has to treat a missing entry as the default of its own side.
 * Differences that do not change what the user sees are filtered out before they become findings.
 */
#include "excel/save_check/cell_formats.hpp"

#include "excel/save_check/findings.hpp"
#include "text/cell_address.hpp"

#include <algorithm>
#include <functional>
#include <cctype>
#include <set>
#include <string_view>
#include <utility>

namespace orvalde::save_check {

namespace {

// A font's name as a key: Excel writes the East Asian fonts under their own
// names or their English ones, depending on the language it runs in.
std::string font_key(const std::string& name) {
    // The lookup is exact, and a name not listed is its own key. 游ゴシック and Yu Gothic both give "Yu
    // Gothic", so a change between them is no loss. The key serves only for comparing; findings
    // show the names as the files have them.
    static const std::map<std::string_view, std::string_view> kEnglish = {{"ＭＳ Ｐゴシック", "MS PGothic"},
                                                                          {"ＭＳ ゴシック", "MS Gothic"},
                                                                          {"ＭＳ Ｐ明朝", "MS PMincho"},
                                                                          {"ＭＳ 明朝", "MS Mincho"},
                                                                          {"游ゴシック", "Yu Gothic"},
                                                                          {"游明朝", "Yu Mincho"},
                                                                          {"メイリオ", "Meiryo"},
                                                                          {"ＭＳ ＵＩ ゴシック", "MS UI Gothic"},
                                                                          {"宋体", "SimSun"},
                                                                          {"黑体", "SimHei"},
                                                                          {"微软雅黑", "Microsoft YaHei"},
                                                                          {"新細明體", "PMingLiU"},
                                                                          {"細明體", "MingLiU"},
                                                                          {"微軟正黑體", "Microsoft JhengHei"},
                                                                          {"맑은 고딕", "Malgun Gothic"},
                                                                          {"굴림", "Gulim"},
                                                                          {"돋움", "Dotum"},
                                                                          {"바탕", "Batang"}};
    const auto english = kEnglish.find(name);
    return english == kEnglish.end() ? name : std::string(english->second);
}

// What an alignment says, its settings at their defaults left out. A text
// distributed or justified wraps whatever the wrap setting says.
std::string alignment_terms(pugi::xml_node alignment) {
    static const std::map<std::string_view, std::string_view> kDefaults = {
        {"horizontal", "general"}, {"vertical", "bottom"}, {"textRotation", "0"},
        {"wrapText", "0"},         {"indent", "0"},        {"relativeIndent", "0"},
        {"justifyLastLine", "0"},  {"shrinkToFit", "0"},   {"readingOrder", "0"}};
    // A sorted map, so that the order of the attributes in the file makes no difference to the
    // result.
    std::map<std::string, std::string> terms;
    for (pugi::xml_attribute a = alignment.first_attribute(); a; a = a.next_attribute()) {
        const std::string_view name = local(a.name());
        std::string value = a.value();
        // Both spellings of a boolean must give one text, and this has to come before the
        // comparison with the defaults, which are written as 0.
        if (value == "true") value = "1";
        if (value == "false") value = "0";
        const auto d = kDefaults.find(name);
        if (d != kDefaults.end() && value == d->second) continue;
        terms.emplace(name, std::move(value));
    }
    const auto wraps = [&](const char* direction) {
        const auto t = terms.find(direction);
        return t != terms.end() && (t->second == "distributed" || t->second == "justify");
    };
    // Done after the loop because wrapText may come before or after the attribute that overrides
    // it.
    if (wraps("horizontal") || wraps("vertical")) terms.erase("wrapText");
    std::string out;
    // Each term ends in a space, which cell_losses relies on to find and cut terms. Attributes
    // horizontal="center" wrapText="true" indent="0" give "horizontal=center wrapText=1 "; no
    // alignment, or one all at defaults, gives an empty text.
    for (const auto& [name, value] : terms) out.append(name).append("=").append(value).append(" ");
    return out;
}

// A cell that shows something: a value, a text or a formula's result. The
// font of an empty cell shows nowhere.
bool shows_something(pugi::xml_node c) {
    for (pugi::xml_node part = c.first_child(); part; part = part.next_sibling()) {
        if (part.type() != pugi::node_element) continue;
        // An inline text or a formula counts by being there, even a formula without a stored
        // result; a value counts only when it is not empty.
        if (named(part.name(), "is") || named(part.name(), "f")) return true;
        if (named(part.name(), "v") && *part.text().as_string() != '\0') return true;
    }
    return false;
}

// A cell reference ("B7") as one number, for sets of cells.
std::uint64_t cell_place(std::string_view ref) {
    const CellReference at = parse_cell_reference(ref);
    // The row sits above the low 16 bits and the column in them, so row 7 and column 2 give 7 *
    // 65536 + 2 = 458754. A sheet's 16,384 columns fit, and the numbers sort row by row.
    return at.row << 16 | at.column;
}

// The inverse of cell_place; the two must keep the same split of bits.
std::string cell_ref_of(std::uint64_t place) { return cell_reference({.column = place & 0xFFFF, .row = place >> 16}); }

// The binary search needs `shown` in ascending order, as read_sheet_cells leaves it.
bool shown(const SheetCells& cells, const std::string& ref) {
    return std::binary_search(cells.shown.begin(), cells.shown.end(), cell_place(ref));
}

// Cells that show something with another setting than before: `before_of`
// and `after_of` give a side's settings of cells not at its default; a cell
// absent from them has the default.
void changed_settings(const std::string& sheet, const SheetCells& before, const SheetCells& after,
                      const std::map<std::string, std::string>& before_of,
                      const std::map<std::string, std::string>& after_of, const std::string& default_before,
                      const std::string& default_after, const char* subject,
                      const std::function<std::string(const std::string&, const std::string&)>& differs,
                      Findings& found) {
    // A cell without an entry has the default of the saved side, which may differ from the default
    // before.
    const auto now = [&](const std::string& ref) {
        const auto f = after_of.find(ref);
        return f == after_of.end() ? default_after : f->second;
    };
    // `differs` gives the text of the finding, or an empty text when the two settings count as
    // equal.
    const auto compare = [&](const std::string& ref, const std::string& from, const std::string& to) {
        if (std::string what = differs(from, to); !what.empty())
            found.add(Invariant::lost_content, sheet_where(sheet), "セル " + ref, subject, what);
    };
    // Only cells that still show something: a cell the save left empty has
    // nothing to show in another font.
    for (const auto& [ref, setting] : before_of)
        if (shown(after, ref)) compare(ref, setting, now(ref));
    // Cells at the default before: those the save gave another setting, and
    // all of them when the default itself changed.
    for (const auto& [ref, setting] : after_of)
        if (!before_of.contains(ref) && shown(before, ref)) compare(ref, default_before, setting);
    // The last group, cells at the default on both sides, can differ only if the defaults do.
    // Returning here spares the walk over all the shown cells.
    if (differs(default_before, default_after).empty()) return;
    // Cells with an entry on either side were compared above, so skipping them keeps a cell from
    // being reported twice. With a default font going from MS Gothic to Meiryo, each remaining
    // cell shown on both sides is reported.
    for (const std::uint64_t place : before.shown)
        if (const std::string ref = cell_ref_of(place);
            !before_of.contains(ref) && !after_of.contains(ref) && shown(after, ref))
            compare(ref, default_before, default_after);
}

}  // namespace

CellStyles read_cell_styles(const Package& pkg) {
    CellStyles out;
    std::string part;
    for (const auto& [id, r] : pkg.relationships(pkg.workbook_part()))
        if (r.type == "styles" && pkg.has(r.target)) part = r.target;
    // Without a styles part the lists stay empty, and no cell will count as formatted.
    if (part.empty()) return out;
    const auto doc = pkg.xml(part);
    const pugi::xml_node root = child(doc, "styleSheet");
    // For each number format the workbook defines, whether its code is just "general" in any case
    // of letters.
    std::map<unsigned, bool> custom_general;
    each(child(root, "numFmts"), "numFmt", [&](pugi::xml_node f) {
        std::string code = attr(f, "formatCode").as_string();
        // tolower is undefined for negative values, which the bytes of a non-ASCII format code can
        // be as plain char; hence the cast.
        for (char& ch : code) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        custom_general[attr(f, "numFmtId").as_uint()] = code == "general";
    });
    std::vector<std::string> font_names;
    // A font without a name still adds an empty entry, since fontId counts positions in this list.
    each(child(root, "fonts"), "font",
         [&](pugi::xml_node f) { font_names.push_back(attr(child(f, "name"), "val").as_string()); });
    // Every xf adds one entry to each of the three lists, so that a cell's style number works as
    // the index into all of them.
    each(child(root, "cellXfs"), "xf", [&](pugi::xml_node xf) {
        const unsigned id = attr(xf, "numFmtId").as_uint();
        const auto custom = custom_general.find(id);
        // Id 0 is the built-in General. A custom id whose code is "GENERAL" counts as well, while
        // a built-in id such as 14, which has no entry in the map, does not.
        out.general.push_back(id == 0 || (custom != custom_general.end() && custom->second));
        const unsigned font = attr(xf, "fontId").as_uint();
        // A fontId past the list gives an empty name, which cell_losses does not report as a lost
        // font.
        out.fonts.push_back(font < font_names.size() ? font_names[font] : std::string());
        out.alignments.push_back(alignment_terms(child(xf, "alignment")));
    });
    return out;
}

void read_sheet_cells(pugi::xml_node root, const CellStyles& styles, SheetCells& cells) {
    // Style 0 is what a cell without an s attribute uses, so its settings are the default that the
    // entries below are measured against.
    const std::string default_font = styles.font_of(0);
    const std::string default_alignment = styles.alignment_of(0);
    each(child(root, "sheetData"), "row", [&](pugi::xml_node row) {
        each(row, "c", [&](pugi::xml_node c) {
            const unsigned s = attr(c, "s").as_uint();
            const char* ref = attr(c, "r").as_string();
            // Formats and data tables are recorded before the check for content, so empty cells
            // count for them too. A style number past the list is taken as having no format.
            if (s < styles.general.size() && !styles.general[s]) cells.formatted.emplace_back(ref);
            if (std::string_view(attr(child(c, "f"), "t").as_string()) == "dataTable") ++cells.data_tables;
            // From here on only cells that show something are recorded; `fonts` and `alignments`
            // therefore hold no empty cells, and changed_settings builds on that.
            if (!shows_something(c)) return;
            cells.shown.push_back(cell_place(ref));
            if (std::string font = styles.font_of(s); font != default_font) cells.fonts.emplace(ref, std::move(font));
            if (std::string alignment = styles.alignment_of(s); alignment != default_alignment)
                cells.alignments.emplace(ref, std::move(alignment));
            // The cell is marked as an inline text but has no is element; having passed the check
            // above, it holds a value or a formula instead.
            if (std::string_view(attr(c, "t").as_string()) == "inlineStr" && !child(c, "is"))
                cells.unread_texts.emplace_back(ref);
        });
    });
    // shown() searches this list by halves, so it must be sorted before any comparison.
    std::sort(cells.shown.begin(), cells.shown.end());
}

void cell_losses(const std::string& sheet, const SheetCells& before, const SheetCells& after,
                 const CellDefaults& defaults_before, const CellDefaults& defaults_after, std::vector<Finding>& out) {
    const std::set<std::string> still(after.formatted.begin(), after.formatted.end());
    Findings found;
    // Only a format lost altogether is reported: a cell that goes from one format to another is
    // still in `formatted` and passes.
    for (const auto& cell : before.formatted)
        if (!still.contains(cell))
            found.add(Invariant::lost_content, sheet_where(sheet), "セル " + cell, "表示形式", "標準に戻る");
    changed_settings(
        sheet, before, after, before.fonts, after.fonts, defaults_before.font, defaults_after.font, "フォント",
        [](const std::string& from, const std::string& to) {
            // A font without a name is none Excel could show.
            return from.empty() || font_key(from) == font_key(to) ? std::string()
                                                                  : "「" + from + "」が「" + to + "」に置き換わる";
        },
        found);
    changed_settings(
        sheet, before, after, before.alignments, after.alignments, defaults_before.alignment, defaults_after.alignment,
        "配置",
        [](const std::string& from, std::string to) {
            // The engine makes a cell whose text breaks into lines wrap it,
            // and a rotated text's general alignment its own left or right.
            if (from.find("wrapText=1 ") == std::string::npos)
                if (const auto at = to.find("wrapText=1 "); at != std::string::npos) to.erase(at, 11);
            // From "textRotation=90 " to "horizontal=left textRotation=90 ", the cut runs through
            // the space after "left", 16 characters, and leaves the two equal. An alignment that
            // was set before the save is still compared in full.
            if (from.find("horizontal=") == std::string::npos && from.find("textRotation=") != std::string::npos)
                if (const auto at = to.find("horizontal="); at != std::string::npos)
                    to.erase(at, to.find(' ', at) + 1 - at);
            return from == to ? "" : "変わる";
        },
        found);
    // These cells showed something before the save, so one that shows nothing after it has lost
    // its text.
    for (const auto& ref : before.unread_texts)
        if (!shown(after, ref))
            found.add(Invariant::lost_content, sheet_where(sheet), "セル " + ref, "文字列", "失われる");
    // One finding for the whole sheet, without a cell, however many tables went: both 2 to 1 and 2
    // to 0 give one.
    if (before.data_tables > 0 && after.data_tables < before.data_tables)
        found.add(Invariant::lost_content, sheet_where(sheet), "", "What-If 分析のデータテーブル",
                  "TABLE 関数の数式になり計算結果が失われる");
    auto list = found.list();
    // Appended, so findings already in `out` stay.
    out.insert(out.end(), list.begin(), list.end());
}

}  // namespace orvalde::save_check

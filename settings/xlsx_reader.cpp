/*
 * Reads text out of a workbook by walking the XML parts of its package. The path leads from the
 * package's relationships to the workbook part, from there to the active sheet's relationship id,
 * and through the workbook's relationships to the sheet part and the shared strings. The public
 * functions go through read_package, which opens the file and turns package errors into
 * SettingsError. Cell values are turned into text according to their stored type, and numbers are
 * rounded for display by number_text.
 */
#include "settings/xlsx_reader.hpp"

#include "settings/settings_error.hpp"
#include "text/utf8.hpp"

#include "text/cell_address.hpp"
#include "text/package.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string_view>
#include <utility>

namespace orvalde::settings::xlsx {

namespace {

[[noreturn]] void cannot_read(const std::string& path, const std::string& what) {
    throw SettingsError("設定ファイル「" + path + "」を読めません: " + what);
}

using package::attr;
using package::child;
using package::named;
using package::Package;
using package::PackageError;

std::vector<pugi::xml_node> children_named(pugi::xml_node node, std::string_view name) {
    std::vector<pugi::xml_node> out;
    package::each(node, name, [&](pugi::xml_node c) { out.push_back(c); });
    return out;
}

// The reader's failures in the settings files' words.
[[noreturn]] void cannot_read(const std::string& path, const PackageError& e) {
    using Kind = PackageError::Kind;
    // No case needs a break after its call, because the string overload of cannot_read does not
    // return. Only the kind without wording of its own leaves the switch, and it reports the
    // error's own text.
    switch (e.kind()) {
        case Kind::not_zip:
        case Kind::unreadable:
            cannot_read(path, "xlsx ブックではありません (" + e.detail() + ")");
        case Kind::part_unopenable:
            cannot_read(path, "ブックの中の " + e.part() + " を開けません");
        case Kind::part_damaged:
            cannot_read(path, "ブックの中の " + e.part() + " が壊れています");
        case Kind::part_missing:
            cannot_read(path, "ブックの中に " + e.part() + " がありません");
        case Kind::xml_damaged:
            cannot_read(path, "ブックの中の " + e.part() + " の XML が壊れています (" + e.detail() + ")");
        case Kind::other:
            break;
    }
    cannot_read(path, std::string(e.what()));
}

// Keep whitespace-only text: a cell may hold just blanks.
constexpr unsigned kKeepBlanks = pugi::parse_default | pugi::parse_ws_pcdata;

// The text of a string item (<si> or <is>): its own <t>, or its rich-text
// runs; phonetic readings (<rPh>) are not part of it.
std::string string_item_text(pugi::xml_node item) {
    std::string text;
    for (pugi::xml_node c = item.first_child(); c; c = c.next_sibling()) {
        // Blank text between elements is kept by the parse flags, so it turns up among the
        // children and has to be passed over here.
        if (c.type() != pugi::node_element) continue;
        if (named(c.name(), "t"))
            text += c.text().as_string();
        else if (named(c.name(), "r"))
            text += child(c, "t").text().as_string();
    }
    // Unescaping comes after all runs are joined, so it sees the item's whole text: runs "ab" and
    // "c" are handled as "abc".
    return unescape_xlsx_text(text);
}

std::string cell_text(pugi::xml_node c, const std::vector<std::string>& shared, const std::string& path) {
    const std::string type = attr(c, "t").as_string();
    // Inline strings keep their text in <is> and not in <v>, so they are handled before a missing
    // <v> is taken for an empty cell.
    if (type == "inlineStr") return string_item_text(child(c, "is"));
    const pugi::xml_node v = child(c, "v");
    if (!v) return "";
    std::string value = v.text().as_string();
    if (type == "s") {
        char* end = nullptr;
        const unsigned long idx = std::strtoul(value.c_str(), &end, 10);
        // An index without any digits leaves end at the start; one past the table, or any index
        // when the workbook has no shared strings, is refused too.
        if (end == value.c_str() || idx >= shared.size())
            cannot_read(path, "共有文字列の番号 " + value + " がありません");
        return shared[idx];
    }
    if (type == "str") return unescape_xlsx_text(value);
    if (type == "b") return value == "1" || value == "true" ? "TRUE" : "FALSE";
    if (type == "e" || type == "d") return value;
    return number_text(value);
}

}  // namespace

// Fifteen significant digits hide the tail of binary fractions: "0.30000000000000004" becomes
// "0.3", and "1e20" becomes "1E+20". Text that is not a number from start to end, the empty string
// included, comes back unchanged, and negative zero loses its sign.
std::string number_text(const std::string& stored) {
    char* end = nullptr;
    const double d = std::strtod(stored.c_str(), &end);
    if (end == stored.c_str() || *end != '\0') return stored;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", d);
    std::string s = buf;
    if (s == "-0") s = "0";
    const auto e = s.find('e');
    if (e != std::string::npos) s[e] = 'E';
    return s;
}

namespace {

std::string workbook_part_of(const Package& package) {
    std::string workbook_part;
    for (const auto& [id, rel] : package.relationships(""))
        if (rel.type == "officeDocument") workbook_part = rel.target;
    // A package that names no main document is tried at the customary place; if nothing is there
    // either, reading that part reports the failure.
    if (workbook_part.empty()) workbook_part = "xl/workbook.xml";
    return workbook_part;
}

std::vector<std::string> read_active_sheet_cells(const std::string& path, const Package& package,
                                                 const std::vector<std::string>& refs) {
    const std::string workbook_part = workbook_part_of(package);
    const auto workbook = package.xml(workbook_part, kKeepBlanks);
    const pugi::xml_node workbook_node = child(workbook, "workbook");

    unsigned active = 0;
    if (auto views = child(workbook_node, "bookViews"))
        if (auto view = child(views, "workbookView")) active = attr(view, "activeTab").as_uint(0);
    const auto sheets = children_named(child(workbook_node, "sheets"), "sheet");
    if (sheets.empty()) cannot_read(path, "シートがありません");
    // The active tab counts from zero. An index beyond the last sheet falls back to the first one,
    // so the lookup below stays in range.
    if (active >= sheets.size()) active = 0;
    const std::string sheet_rid = attr(sheets[active], "id").as_string();

    const auto rels = package.relationships(workbook_part);
    const auto sheet_rel = rels.find(sheet_rid);
    if (sheet_rel == rels.end()) cannot_read(path, "アクティブなシートの部品が見つかりません");

    // The strings keep the table's order over all items, empty ones included, since cells refer to
    // them by position.
    std::vector<std::string> shared;
    for (const auto& [id, rel] : rels) {
        if (rel.type != "sharedStrings") continue;
        const auto table = package.xml(rel.target, kKeepBlanks);
        for (auto item : children_named(child(table, "sst"), "si")) shared.push_back(string_item_text(item));
    }

    // Keyed by position so that the sheet is walked just once, whatever order the references come
    // in. Values go back to the index of their reference, and cells the sheet does not hold keep
    // the empty string.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> wanted;  // (row, col) -> index in refs
    for (std::size_t i = 0; i < refs.size(); ++i) {
        const CellReference at = parse_cell_reference(refs[i]);
        wanted[{at.row, at.column}] = i;
    }
    std::vector<std::string> values(refs.size());

    const auto sheet = package.xml(sheet_rel->second.target, kKeepBlanks);
    std::uint64_t row_no = 0;
    for (auto row : children_named(child(child(sheet, "worksheet"), "sheetData"), "row")) {
        // The r attribute is optional in the format. A row without it follows the one before, so
        // after row 3 comes row 4, and the first such row is 1. Cells in a row are counted the
        // same way by column.
        row_no = attr(row, "r") ? attr(row, "r").as_ullong() : row_no + 1;
        std::uint64_t col_no = 0;
        for (auto c : children_named(row, "c")) {
            col_no = attr(c, "r") ? parse_cell_reference(attr(c, "r").as_string()).column : col_no + 1;
            const auto it = wanted.find({row_no, col_no});
            if (it != wanted.end()) values[it->second] = cell_text(c, shared, path);
        }
    }
    return values;
}

// `read(package)` on the package at `path`, its failures as SettingsError.
template <class Read>
auto read_package(const std::string& path, Read read) {
    try {
        // The package is a temporary that ends with this statement, so the callback must return a
        // result that does not point into it.
        return read(Package::open_file(path_from_utf8(path)));
    } catch (const PackageError& e) {
        cannot_read(path, e);
    }
}

}  // namespace

std::vector<std::string> sheet_names(const std::string& path) {
    const auto workbook =
        read_package(path, [](const Package& package) { return package.xml(workbook_part_of(package), kKeepBlanks); });
    std::vector<std::string> names;
    for (auto sheet : children_named(child(child(workbook, "workbook"), "sheets"), "sheet"))
        names.push_back(attr(sheet, "name").as_string());
    if (names.empty()) cannot_read(path, "シートがありません");
    return names;
}

std::vector<std::string> read_active_sheet_cells(const std::string& path, const std::vector<std::string>& refs) {
    return read_package(path, [&](const Package& package) { return read_active_sheet_cells(path, package, refs); });
}

}  // namespace orvalde::settings::xlsx

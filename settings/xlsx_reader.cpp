/*
 * Reads an xlsx workbook as a zip of XML parts and returns chosen cells, or the sheet names, as
 * text. The path runs from the package's root relationships to the workbook part, from there
 * through the active sheet's relationship id to the sheet part, and then over its rows. Shared
 * strings are loaded before the rows because cells refer to them by index. Package owns the open
 * archive for the length of one call, and failures leave as SettingsError through cannot_read.
 */
#include "settings/xlsx_reader.hpp"

#include "settings/settings_error.hpp"
#include "text/utf8.hpp"

#include <pugixml.hpp>
#include <zip.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

namespace orvalde::settings::xlsx {

namespace {

[[noreturn]] void cannot_read(const std::string& path, const std::string& what) {
    throw SettingsError("設定ファイル「" + path + "」を読めません: " + what);
}

// Element and attribute names without their namespace prefix; writers differ
// in the prefixes they use.
std::string_view local_name(const char* name) {
    // "x:row" and "row" both give "row". The view points into `name`, which must outlive it.
    std::string_view n(name);
    const auto colon = n.find(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Returns the first match, or a null node. Searching a null node finds nothing and gives null
// again, so calls can be nested without a check at each level.
pugi::xml_node child_named(pugi::xml_node node, std::string_view name) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && local_name(c.name()) == name) return c;
    return {};
}

std::vector<pugi::xml_node> children_named(pugi::xml_node node, std::string_view name) {
    std::vector<pugi::xml_node> out;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && local_name(c.name()) == name) out.push_back(c);
    return out;
}

// A missing attribute comes back null; reading it as a string gives "".
pugi::xml_attribute attribute(pugi::xml_node node, std::string_view name) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
        if (local_name(a.name()) == name) return a;
    return {};
}

// Discarding closes the archive without writing anything back, which suits one opened read-only.
struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};

class Package {
public:
    explicit Package(const std::string& path) : path_(path) {
        int error = 0;
        zip_.reset(zip_open(path.c_str(), ZIP_RDONLY, &error));
        if (!zip_) {
            // There is no archive handle to ask after a failed open, so the message is built from
            // the error code alone.
            zip_error_t ze;
            zip_error_init_with_code(&ze, error);
            std::string msg = zip_error_strerror(&ze);
            zip_error_fini(&ze);
            cannot_read(path, "xlsx ブックではありません (" + msg + ")");
        }
    }

    // A part that is absent gives nullopt, which lets callers treat it as optional; one that is
    // present but cannot be opened or unpacked throws.
    std::optional<std::string> read(const std::string& part) const {
        std::string name = part;
        // Part names may start with a slash, but zip entries are stored without it.
        if (!name.empty() && name.front() == '/') name.erase(0, 1);
        zip_stat_t st;
        if (zip_stat(zip_.get(), name.c_str(), 0, &st) != 0) return std::nullopt;
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> f(zip_fopen(zip_.get(), name.c_str(), 0), zip_fclose);
        if (!f) cannot_read(path_, "ブックの中の " + name + " を開けません");
        std::string data;
        char buf[65536];
        for (;;) {
            const zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
            if (n < 0) cannot_read(path_, "ブックの中の " + name + " が壊れています");
            if (n == 0) break;
            data.append(buf, static_cast<std::size_t>(n));
        }
        return data;
    }

    // For parts the workbook cannot do without: absence is an error here, while relationships()
    // calls read and parse itself to allow it.
    pugi::xml_document xml(const std::string& part) const {
        const auto data = read(part);
        if (!data) cannot_read(path_, "ブックの中に " + part + " がありません");
        return parse(*data, part);
    }

    // load_buffer copies the text, so `data` may go away afterwards. Nodes refer into the returned
    // document, so callers must keep it in a variable while they use them.
    pugi::xml_document parse(const std::string& data, const std::string& part) const {
        pugi::xml_document doc;
        // Keep whitespace-only text: a cell may hold just blanks.
        const auto r = doc.load_buffer(data.data(), data.size(), pugi::parse_default | pugi::parse_ws_pcdata);
        if (!r) cannot_read(path_, "ブックの中の " + part + " の XML が壊れています (" + r.description() + ")");
        return doc;
    }

private:
    std::string path_;
    std::unique_ptr<zip_t, ZipCloser> zip_;
};

// The relationships part that belongs to `part`.
std::string rels_of(const std::string& part) {
    // "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels", and the empty name, standing for the
    // package itself, gives "_rels/.rels".
    const auto slash = part.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : part.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? part : part.substr(slash + 1);
    return dir + "_rels/" + base + ".rels";
}

struct Relationship {
    std::string type;
    std::string target;  // resolved part name
};

std::map<std::string, Relationship> relationships(const Package& package, const std::string& source_part) {
    std::map<std::string, Relationship> out;
    const std::string rels_part = rels_of(source_part);
    const auto data = package.read(rels_part);
    // A part without relationships is normal and gives an empty map.
    if (!data) return out;
    const auto doc = package.parse(*data, rels_part);
    for (auto r : children_named(child_named(doc, "Relationships"), "Relationship")) {
        // An external target is an address outside the package, not a part that could be read.
        if (std::string_view(attribute(r, "TargetMode").as_string()) == "External") continue;
        out[attribute(r, "Id").as_string()] = {attribute(r, "Type").as_string(),
                                               resolve_part_target(source_part, attribute(r, "Target").as_string())};
    }
    return out;
}

// Compares the end of the type alone, because the transitional and strict forms of the format use
// different URI prefixes before the same last word.
bool type_is(const std::string& type, std::string_view suffix) {
    return type.size() >= suffix.size() && type.compare(type.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The text of a string item (<si> or <is>): its own <t>, or its rich-text
// runs; phonetic readings (<rPh>) are not part of it.
std::string string_item_text(pugi::xml_node item) {
    std::string text;
    for (pugi::xml_node c = item.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        if (local_name(c.name()) == "t")
            text += c.text().as_string();
        else if (local_name(c.name()) == "r")
            text += child_named(c, "t").text().as_string();
    }
    return unescape_xlsx_text(text);
}

// Column and row (1-based) of a reference like "AB12".
std::pair<long, long> parse_cell_reference(std::string_view ref) {
    long col = 0, row = 0;
    std::size_t i = 0;
    while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
        // Letters are digits of base 26 running from 1 to 26: in "AB12", A gives 1 and B gives 1 *
        // 26 + 2 = 28. Setting bit 0x20 makes capitals lower case. Without letters or digits the
        // matching half stays 0.
        col = col * 26 + ((ref[i] | 0x20) - 'a' + 1);
        ++i;
    }
    while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9') row = row * 10 + (ref[i++] - '0');
    return {col, row};
}

// The cell's type attribute decides how its value is read. Inline strings come first because they
// keep their text in <is> and have no <v>; a cell lacking both gives "".
std::string cell_text(pugi::xml_node c, const std::vector<std::string>& shared, const std::string& path) {
    const std::string type = attribute(c, "t").as_string();
    if (type == "inlineStr") return string_item_text(child_named(c, "is"));
    const pugi::xml_node v = child_named(c, "v");
    if (!v) return "";
    std::string value = v.text().as_string();
    if (type == "s") {
        char* end = nullptr;
        const unsigned long idx = std::strtoul(value.c_str(), &end, 10);
        // The index counts from 0. An unchanged `end` means no digits were read, which would
        // otherwise pass as index 0.
        if (end == value.c_str() || idx >= shared.size())
            cannot_read(path, "共有文字列の番号 " + value + " がありません");
        return shared[idx];
    }
    if (type == "str") return unescape_xlsx_text(value);
    // These words are among those read_flag accepts, so a flag typed as a boolean works like 1 or
    // 0.
    if (type == "b") return value == "1" || value == "true" ? "TRUE" : "FALSE";
    if (type == "e" || type == "d") return value;
    // What remains is a number, the type a cell has when the attribute is absent.
    return number_text(value);
}

}  // namespace

std::string number_text(const std::string& stored) {
    char* end = nullptr;
    const double d = std::strtod(stored.c_str(), &end);
    // Text that is not a number from start to end is returned unchanged.
    if (end == stored.c_str() || *end != '\0') return stored;
    char buf[64];
    // Fifteen significant digits hide the noise of binary fractions: a stored 0.30000000000000004
    // becomes "0.3".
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
    // The empty source name selects the package's root relationships. If none names a workbook,
    // the customary location is tried, and xml() reports it when that is absent too.
    for (const auto& [id, rel] : relationships(package, ""))
        if (type_is(rel.type, "/officeDocument")) workbook_part = rel.target;
    if (workbook_part.empty()) workbook_part = "xl/workbook.xml";
    return workbook_part;
}

}  // namespace

std::vector<std::string> sheet_names(const std::string& path) {
    const Package package(path);
    const auto workbook = package.xml(workbook_part_of(package));
    std::vector<std::string> names;
    for (auto sheet : children_named(child_named(child_named(workbook, "workbook"), "sheets"), "sheet"))
        names.push_back(attribute(sheet, "name").as_string());
    if (names.empty()) cannot_read(path, "シートがありません");
    return names;
}

std::vector<std::string> read_active_sheet_cells(const std::string& path, const std::vector<std::string>& refs) {
    const Package package(path);

    const std::string workbook_part = workbook_part_of(package);
    const auto workbook = package.xml(workbook_part);
    const pugi::xml_node workbook_node = child_named(workbook, "workbook");

    unsigned active = 0;
    // activeTab counts from 0 in sheet order. A missing view or attribute leaves the first sheet,
    // and so does an index past the end of the list.
    if (auto views = child_named(workbook_node, "bookViews"))
        if (auto view = child_named(views, "workbookView")) active = attribute(view, "activeTab").as_uint(0);
    const auto sheets = children_named(child_named(workbook_node, "sheets"), "sheet");
    if (sheets.empty()) cannot_read(path, "シートがありません");
    if (active >= sheets.size()) active = 0;
    // Matching the local name "id" finds the relationship id, usually written r:id, and not the
    // separate sheetId attribute.
    const std::string sheet_rid = attribute(sheets[active], "id").as_string();

    const auto rels = relationships(package, workbook_part);
    const auto sheet_rel = rels.find(sheet_rid);
    if (sheet_rel == rels.end()) cannot_read(path, "アクティブなシートの部品が見つかりません");

    // Stays empty for a workbook without a shared table; a cell that refers to a shared string
    // then throws in cell_text.
    std::vector<std::string> shared;
    for (const auto& [id, rel] : rels) {
        if (!type_is(rel.type, "/sharedStrings")) continue;
        const auto table = package.xml(rel.target);
        for (auto item : children_named(child_named(table, "sst"), "si")) shared.push_back(string_item_text(item));
    }

    // The key puts the row first, so "B7" is stored under {7, 2}. References should be distinct,
    // as a repeated one keeps just its last index.
    std::map<std::pair<long, long>, std::size_t> wanted;  // (row, col) -> index in refs
    for (std::size_t i = 0; i < refs.size(); ++i) {
        const auto [col, row] = parse_cell_reference(refs[i]);
        wanted[{row, col}] = i;
    }
    // Starts with empty strings, which is what references to cells absent from the sheet return.
    std::vector<std::string> values(refs.size());

    const auto sheet = package.xml(sheet_rel->second.target);
    long row_no = 0;
    for (auto row : children_named(child_named(child_named(sheet, "worksheet"), "sheetData"), "row")) {
        // The position attribute is optional: a row without one follows the row before it, so it
        // is 4 after row 3, and 1 at the start. Cells count their columns the same way, afresh in
        // each row.
        row_no = attribute(row, "r") ? attribute(row, "r").as_int() : row_no + 1;
        long col_no = 0;
        for (auto c : children_named(row, "c")) {
            col_no = attribute(c, "r") ? parse_cell_reference(attribute(c, "r").as_string()).first : col_no + 1;
            const auto it = wanted.find({row_no, col_no});
            if (it != wanted.end()) values[it->second] = cell_text(c, shared, path);
        }
    }
    return values;
}

}  // namespace orvalde::settings::xlsx

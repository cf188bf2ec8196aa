/*
 * Copies table settings from the original package's table parts into those of the saved one and
 * returns the changed parts as text. Tables are paired by name and touched only if range and
 * column names agree, which lets columns be paired by position afterwards. The style is replaced
 * when it differs, while column settings are only filled in where missing. The same attribute and
 * formula lists drive both the putting back and the summary that table_settings gives the check,
 * so the two cover the same column settings.
 */
#include "excel/save_check/table_settings.hpp"

#include <array>
#include <sstream>
#include <string_view>
#include <vector>

namespace orvalde::save_check {

namespace {

// Declaration and whitespace text are kept because the parsed table is written out again.
constexpr unsigned kParse = pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata;

// What a column keeps for its totals row and its calculated values.
constexpr std::array<std::string_view, 2> kColumnAttributes = {"totalsRowLabel", "totalsRowFunction"};
// The order matters: put_back_column inserts the formulas in the order listed here.
constexpr std::array<std::string_view, 2> kColumnFormulas = {"calculatedColumnFormula", "totalsRowFormula"};

// Table name -> part, for every table part of the package.
std::map<std::string, std::string> table_parts(const Package& pkg) {
    std::map<std::string, std::string> out;
    for (const auto& part : pkg.part_names()) {
        // The .xml ending keeps out relationship files under the same folder, which end in .rels.
        if (!part.starts_with("xl/tables/") || !part.ends_with(".xml")) continue;
        const auto doc = pkg.xml(part);
        if (const pugi::xml_node t = child(doc, "table")) out[attr(t, "name").as_string()] = part;
    }
    return out;
}

// Names in column order, so comparing two lists also notices columns that were moved.
std::vector<std::string> column_names(pugi::xml_node table) {
    std::vector<std::string> names;
    each(child(table, "tableColumns"), "tableColumn",
         [&](pugi::xml_node c) { names.emplace_back(attr(c, "name").as_string()); });
    return names;
}

// The nodes are handles into the table's document and are valid only as long as it lives.
std::vector<pugi::xml_node> columns(pugi::xml_node table) {
    std::vector<pugi::xml_node> out;
    each(child(table, "tableColumns"), "tableColumn", [&](pugi::xml_node c) { out.push_back(c); });
    return out;
}

// One text for an element's attributes, with booleans in one spelling: showRowStripes="true" and
// "1" both give "showRowStripes=1 ". A missing element gives "".
std::string terms(pugi::xml_node node) {
    std::string out;
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        std::string value = a.value();
        if (value == "true") value = "1";
        if (value == "false") value = "0";
        out.append(local(a.name())).append("=").append(value).append(" ");
    }
    return out;
}

// The original's style wins wherever the two differ; a table that had none keeps what the save
// gave it.
bool put_back_style(pugi::xml_node was, pugi::xml_node table) {
    const pugi::xml_node style = child(was, "tableStyleInfo");
    if (!style) return false;
    pugi::xml_node now = child(table, "tableStyleInfo");
    if (now && terms(now) == terms(style)) return false;
    if (now) {
        table.insert_copy_before(style, now);
        table.remove_child(now);
    } else if (const pugi::xml_node ext = child(table, "extLst")) {
        // The style information comes right before extLst in a table, and last when there is none.
        table.insert_copy_before(style, ext);
    } else {
        table.append_copy(style);
    }
    return true;
}

bool put_back_column(pugi::xml_node was, pugi::xml_node column) {
    bool changed = false;
    for (const auto name : kColumnAttributes) {
        const pugi::xml_attribute value = attr(was, name);
        // A label or function the saved column has is left alone, even if it differs.
        if (!value || attr(column, name)) continue;
        column.append_attribute(value.name()).set_value(value.value());
        changed = true;
    }
    // The formulas come first among a column's elements, in this order.
    pugi::xml_node after;
    for (const auto name : kColumnFormulas) {
        const pugi::xml_node formula = child(was, name);
        if (pugi::xml_node now = child(column, name)) {
            after = now;
            continue;
        }
        if (!formula) continue;
        after = after ? column.insert_copy_after(formula, after) : column.prepend_copy(formula);
        changed = true;
    }
    return changed;
}

}  // namespace

std::map<std::string, std::string> tables_with_settings(const Package& original, const Package& saved) {
    std::map<std::string, std::string> out;
    const auto before = table_parts(original);
    for (const auto& [name, part] : table_parts(saved)) {
        const auto was_part = before.find(name);
        if (was_part == before.end()) continue;
        const auto was_doc = original.xml(was_part->second);
        const auto text = saved.read(part);
        // Parsed here with kParse since this document is edited and written back; the original's
        // is only read from.
        pugi::xml_document doc;
        if (!text || !doc.load_buffer(text->data(), text->size(), kParse))
            throw PackageError(part + " を XML として読めません");
        const pugi::xml_node was = child(was_doc, "table");
        const pugi::xml_node table = child(doc, "table");
        // The range is compared as text: A1:C5 against A1:C6 leaves the table untouched. Equal
        // column names also guarantee that index i means the same column on both sides below.
        if (std::string_view(attr(was, "ref").as_string()) != attr(table, "ref").as_string() ||
            column_names(was) != column_names(table))
            continue;
        bool changed = put_back_style(was, table);
        const auto was_columns = columns(was);
        const auto now_columns = columns(table);
        for (std::size_t i = 0; i < was_columns.size() && i < now_columns.size(); ++i)
            changed |= put_back_column(was_columns[i], now_columns[i]);
        if (!changed) continue;
        std::ostringstream xml;
        doc.save(xml, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
        out[part] = xml.str();
    }
    return out;
}

std::string table_settings(pugi::xml_node table) {
    // Empty when the table has no style element; each column then adds only the settings it has,
    // so a plain table yields "".
    std::string out = terms(child(table, "tableStyleInfo"));
    for (const pugi::xml_node c : columns(table)) {
        for (const auto name : kColumnAttributes)
            if (const pugi::xml_attribute a = attr(c, name)) out.append(name).append("=").append(a.value()).append(" ");
        // Whether a column has its formulas; what they say, the formulas' check reads.
        for (const auto name : kColumnFormulas)
            if (child(c, name)) out.append(name).append(" ");
    }
    return out;
}

}  // namespace orvalde::save_check

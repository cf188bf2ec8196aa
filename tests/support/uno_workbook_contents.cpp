/*
 * Reads an xlsx package into sheet names, cell values and feature counts, and compares two such
 * readings. Reader.read() looks at the part names first, then the shared strings, then the
 * workbook part, whose sheet list leads to each worksheet and from there to its comments. The
 * shared strings must come before the worksheets, since a cell may hold only an index into them.
 * Everything is gathered in one WorkbookContents, which read() hands over at its end.
 * value_differences() and feature_losses() work on two finished readings and open no package.
 */
#include "tests/support/uno_workbook_contents.hpp"

#include "excel/save_check/package.hpp"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>

namespace orvalde::testing {

namespace {

using save_check::attr;
using save_check::child;
using save_check::each;
using save_check::local;
using save_check::Package;

// Calls f(node) for every element below `node` named `name`.
void each_below(pugi::xml_node node, std::string_view name, const std::function<void(pugi::xml_node)>& f) {
    // The search goes on below a match as well, so an element nested in another of the same name
    // is counted too. The starting node itself is not tested.
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        if (local(c.name()) == name) f(c);
        each_below(c, name, f);
    }
}

int count_below(pugi::xml_node node, std::string_view name) {
    int n = 0;
    each_below(node, name, [&](pugi::xml_node) { ++n; });
    return n;
}

// The text of a string item: its runs joined, phonetic guides left out.
std::string string_item(pugi::xml_node si) {
    // Only direct children are looked at: a "t" of the item itself, or the "t" of a run "r". A
    // phonetic guide keeps its "t" inside an "rPh", which matches neither.
    std::string out;
    for (pugi::xml_node n = si.first_child(); n; n = n.next_sibling()) {
        if (local(n.name()) == "t") out += n.text().as_string();
        if (local(n.name()) == "r") out += child(n, "t").text().as_string();
    }
    return out;
}

std::string number(const char* text) {
    char buf[64];
    // Going through a double gives different spellings of a number one text: "1.0" and "1" both
    // become "1", and "0.30000000000000004" becomes "0.3". Without this an engine's own way of
    // writing numbers would show up as changed values.
    std::snprintf(buf, sizeof buf, "%.15g", std::strtod(text, nullptr));
    return buf;
}

// Good for one read(): the result is moved out at the end, and the counts and shared strings are
// never reset. The package is held by reference and must outlive the reader.
class Reader {
public:
    explicit Reader(const Package& pkg) : pkg_(pkg) {}

    WorkbookContents read() {
        for (const auto& name : pkg_.part_names()) {
            if (name.starts_with("xl/theme/")) add("theme parts");
            if (name == "xl/calcChain.xml") add("calculation chain");
            // The prefix keeps out other files of the folder, such as VML drawings, and the suffix
            // keeps out relationship files. Pictures are counted one by one, so a drawing with
            // three adds 3 and one with only charts adds nothing.
            if (name.starts_with("xl/drawings/drawing") && name.ends_with(".xml"))
                add("pictures", count_below(pkg_.xml(name), "pic"));
            if (name.starts_with("xl/tables/") && name.ends_with(".xml")) add("tables");
            if (name.starts_with("xl/chartsheets/") && name.ends_with(".xml")) add("chart sheets");
            if (name == "xl/vbaProject.bin") add("VBA project");
            if (name.starts_with("xl/charts/chart") && name.ends_with(".xml")) chart(name);
        }
        // Must run before any sheet() call: cell_value() turns an index into text from the list
        // filled here.
        shared_strings();
        const std::string workbook_part = pkg_.workbook_part();
        const auto doc = pkg_.xml(workbook_part);
        const pugi::xml_node wb = child(doc, "workbook");
        add("defined names", count_below(child(wb, "definedNames"), "definedName"));
        const pugi::xml_node protection = child(wb, "workbookProtection");
        // An element without attributes protects nothing and is not counted.
        if (protection && protection.first_attribute()) add("workbook protection");
        if (attr(child(wb, "fileSharing"), "readOnlyRecommended").as_bool()) add("read-only recommendation");
        const auto rels = pkg_.relationships(workbook_part);
        each(child(wb, "sheets"), "sheet", [&](pugi::xml_node s) {
            const std::string name = attr(s, "name").as_string();
            out_.sheet_names.push_back(name);
            const auto rel = rels.find(attr(s, "id").as_string());
            // The name is noted for every entry, but only a worksheet has cells to read. A chart
            // sheet therefore appears in sheet_names and not in values.
            if (rel != rels.end() && rel->second.type == "worksheet") sheet(name, rel->second.target);
        });
        if (const auto core = pkg_.read("docProps/core.xml")) {
            pugi::xml_document props;
            props.load_buffer(core->data(), core->size());
            if (const auto keywords = child(child(props, "coreProperties"), "keywords"))
                out_.features["keywords"] = keywords.text().as_string();
        }
        return std::move(out_);
    }

private:
    // Counts are kept as decimal text beside the features that are real text: "2" plus 3 becomes
    // "5". A zero leaves no entry, which feature_losses() reads as 0. Never use this for a feature
    // that holds text, as std::stoi would throw on it.
    void add(const std::string& feature, int n = 1) {
        if (n == 0) return;
        auto& v = out_.features[feature];
        v = std::to_string((v.empty() ? 0 : std::stoi(v)) + n);
    }

    // The part parsed keeping text of blanks: a string of blanks is a value.
    pugi::xml_document with_blanks(const std::string& part) const {
        const auto xml = pkg_.read(part);
        pugi::xml_document doc;
        // A part that is absent or does not parse ends the whole reading; read_contents() puts the
        // package's path in front of the message.
        if (!xml || !doc.load_buffer(xml->data(), xml->size(), pugi::parse_default | pugi::parse_ws_pcdata))
            throw save_check::PackageError(part + " does not read");
        return doc;
    }

    void chart(const std::string& part) {
        add("charts");
        const auto doc = pkg_.xml(part);
        add("chart drop lines", count_below(doc, "dropLines"));
        add("chart high-low lines", count_below(doc, "hiLowLines"));
        add("chart up/down bars", count_below(doc, "upDownBars"));
        add("chart error bars", count_below(doc, "errBars"));
        add("chart trendlines", count_below(doc, "trendline"));
        add("chart series", count_below(doc, "ser"));
    }

    void shared_strings() {
        for (const auto& [id, rel] : pkg_.relationships(pkg_.workbook_part())) {
            if (rel.type != "sharedStrings" || !pkg_.has(rel.target)) continue;
            const auto doc = with_blanks(rel.target);
            each(child(doc, "sst"), "si", [&](pugi::xml_node si) {
                // Empty items are pushed too, because a cell refers to a string by its position in
                // this list.
                shared_.push_back(string_item(si));
                // Counts strings, not runs: one string with three runs adds 1.
                if (child(si, "r")) add("rich strings");
            });
        }
    }

    void sheet(const std::string& name, const std::string& part) {
        const auto doc = with_blanks(part);
        const pugi::xml_node ws = child(doc, "worksheet");
        // Creates the entry even when the sheet has no values, so an empty worksheet is still
        // listed.
        auto& values = out_.values[name];
        each(child(ws, "sheetData"), "row", [&](pugi::xml_node row) {
            if (attr(row, "outlineLevel").as_int() > 0) add("outline levels (rows and columns)");
            each(row, "c", [&](pugi::xml_node c) {
                const std::string value = cell_value(c);
                // A cell that has only a format is left out, and so compares equal to a cell that
                // is not in the file at all.
                if (!value.empty()) values[attr(c, "r").as_string()] = value;
            });
        });
        each(child(ws, "cols"), "col", [&](pugi::xml_node col) {
            // One "col" element can cover several columns and still adds 1; rows are counted
            // singly under the same feature.
            if (attr(col, "outlineLevel").as_int() > 0) add("outline levels (rows and columns)");
        });
        std::string outline;
        for (pugi::xml_attribute a = child(child(ws, "sheetPr"), "outlinePr").first_attribute(); a;
             a = a.next_attribute())
            outline += std::string(outline.empty() ? "" : " ") + a.name() + "=" + a.value();
        if (!outline.empty()) out_.features["outline settings of " + name] = outline;
        // What the sheet looks like when opened: the first view's zoom,
        // gridlines and frozen or split panes.
        const pugi::xml_node view = child(child(ws, "sheetViews"), "sheetView");
        // Built in a fixed order, whatever the order in the file, e.g. "showGridLines=0
        // zoomScale=85 pane.ySplit=1". Only attributes that are present are named; no default is
        // filled in.
        std::string look;
        for (const char* a : {"showGridLines", "zoomScale", "rightToLeft", "showZeros"})
            if (const auto v = attr(view, a)) look += std::string(look.empty() ? "" : " ") + a + "=" + v.value();
        for (const char* a : {"xSplit", "ySplit", "topLeftCell", "state"})
            if (const auto v = attr(child(view, "pane"), a))
                look += std::string(look.empty() ? "" : " ") + "pane." + a + "=" + v.value();
        if (!look.empty()) out_.features["sheet view of " + name] = look;
        add("protected ranges", count_below(child(ws, "protectedRanges"), "protectedRange"));
        // Searched at any depth, because a sort state can also sit inside an autofilter.
        add("sort states", count_below(ws, "sortState"));
        add("phonetic settings", child(ws, "phoneticPr") ? 1 : 0);
        add("data validations", count_below(child(ws, "dataValidations"), "dataValidation"));
        add("conditional format rules", count_below(ws, "cfRule"));
        add("autofilters", child(ws, "autoFilter") ? 1 : 0);
        add("ignored errors", count_below(child(ws, "ignoredErrors"), "ignoredError"));
        add("hyperlinks", count_below(child(ws, "hyperlinks"), "hyperlink"));
        add("merged ranges", count_below(child(ws, "mergeCells"), "mergeCell"));
        add("sheet protection", child(ws, "sheetProtection") ? 1 : 0);
        add("header/footer pictures", child(ws, "legacyDrawingHF") ? 1 : 0);
        // A comments part belongs to a sheet through the sheet's relationships; its own name does
        // not tell which sheet that is.
        for (const auto& [id, rel] : pkg_.relationships(part))
            if (rel.type == "comments" && pkg_.has(rel.target)) comments(name, rel.target);
    }

    // Counted, and their authors noted cell by cell.
    void comments(const std::string& sheet, const std::string& part) {
        const auto doc = pkg_.xml(part);
        const pugi::xml_node root = child(doc, "comments");
        std::vector<std::string> authors;
        each(child(root, "authors"), "author", [&](pugi::xml_node a) { authors.push_back(a.text().as_string()); });
        std::map<std::string, std::string> by_cell;  // the engine writes them in another order
        each(child(root, "commentList"), "comment", [&](pugi::xml_node c) {
            add("comments");
            const unsigned id = attr(c, "authorId").as_uint();
            // authorId is a position in the authors list, so that list is read first. An id past
            // its end gives "?" instead of stopping the reading.
            by_cell[attr(c, "ref").as_string()] = id < authors.size() ? authors[id] : "?";
        });
        std::string& noted = out_.features["comment authors of " + sheet];
        for (const auto& [cell, author] : by_cell)
            noted.append(noted.empty() ? "" : " ").append(cell).append("=").append(author);
    }

    std::string cell_value(pugi::xml_node c) const {
        const std::string type = attr(c, "t").as_string();
        const pugi::xml_node v = child(c, "v");
        // Comes before the test for "v", since an inline string keeps its text in "is" and has no
        // "v".
        if (type == "inlineStr") return save_check::unescape_text(string_item(child(c, "is")));
        if (!v) return "";
        if (type == "s") {
            const auto i = v.text().as_uint();
            // An index past the list gives a visible marker, so a broken reference shows up as a
            // difference and is not taken for an empty cell.
            return i < shared_.size() ? save_check::unescape_text(shared_[i]) : "<missing string>";
        }
        if (type == "str" || type == "e") return v.text().as_string();
        if (type == "b") return v.text().as_int() ? "TRUE" : "FALSE";
        // Reached by cells without a type too, which is how plain numbers are usually stored.
        return number(v.text().as_string());
    }

    const Package& pkg_;
    WorkbookContents out_;
    std::vector<std::string> shared_;
};

}  // namespace

WorkbookContents read_contents(const std::filesystem::path& package) {
    try {
        // The temporary package lives until this whole expression is done, which covers the
        // reference the reader keeps.
        return Reader(Package::open_file(package)).read();
    } catch (const save_check::PackageError& e) {
        throw std::runtime_error(package.string() + ": " + e.what());
    }
}

std::vector<std::string> value_differences(const WorkbookContents& before, const WorkbookContents& after,
                                           std::size_t limit) {
    std::vector<std::string> out;
    auto note = [&](const std::string& sheet, const std::string& cell, const std::string& was, const std::string& now) {
        // Differences past the limit are dropped silently, so a full list may not be complete.
        // Changed and vanished values are noted before new ones and take the places first.
        if (out.size() < limit) out.push_back(sheet + "!" + cell + ": " + was + " -> " + now);
    };
    for (const auto& [sheet, cells] : before.values) {
        const auto now = after.values.find(sheet);
        for (const auto& [cell, value] : cells) {
            const std::string* saved = nullptr;
            if (now != after.values.end())
                if (const auto c = now->second.find(cell); c != now->second.end()) saved = &c->second;
            if (!saved || *saved != value) note(sheet, cell, value, saved ? *saved : "(empty)");
        }
    }
    // The second pass notes only cells that had no value before; a changed cell was already noted
    // by the first and must not appear twice.
    for (const auto& [sheet, cells] : after.values) {
        const auto was = before.values.find(sheet);
        for (const auto& [cell, value] : cells)
            if (was == before.values.end() || !was->second.contains(cell)) note(sheet, cell, "(empty)", value);
    }
    return out;
}

std::vector<std::string> feature_losses(const WorkbookContents& before, const WorkbookContents& after) {
    // A value made of digits only is taken as a count, anything else as text.
    const auto is_count = [](const std::string& s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
    };
    std::vector<std::string> out;
    for (const auto& [name, was] : before.features) {
        const auto it = after.features.find(name);
        const std::string now = it == after.features.end() ? "" : it->second;
        // A count is lost only when it falls: 4 to 2 is a loss, 2 to 4 is not. A text is lost on
        // any change. A feature missing afterwards counts as 0 or as empty text.
        const bool lost = is_count(was) ? std::stoi(was) > (is_count(now) ? std::stoi(now) : 0) : was != now;
        if (!lost) continue;
        std::string loss = name;
        loss.append(": ").append(was).append(" -> ").append(now.empty() && is_count(was) ? "0" : now);
        out.push_back(std::move(loss));
    }
    return out;
}

}  // namespace orvalde::testing

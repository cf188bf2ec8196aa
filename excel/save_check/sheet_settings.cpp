/*
 * Carries settings from the original package into the XML of the saved one and returns the changed
 * parts as text, leaving both packages as they are. Worksheets are paired by name, and each is
 * split into the raw text of its cells and a small document of the rest. Booleans are mended by
 * string edits on the cell text, all else by node edits on the document, and the two are then
 * joined again. The put_back functions edit the saved side in place and return whether they
 * changed it, which decides if a part enters the result. The workbook part comes last and is
 * parsed whole.
 */
#include "excel/save_check/sheet_settings.hpp"

#include "excel/save_check/inventory.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <utility>
#include <sstream>
#include <string_view>

namespace orvalde::save_check {

namespace {

// Keeps the XML declaration and whitespace-only text as nodes, both of which pugixml drops by
// default. These documents are written out again, so whatever the parser dropped would be missing
// from the saved part.
constexpr unsigned kParse = pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata;

// The order of a worksheet's elements in the file format.
constexpr std::array<std::string_view, 38> kWorksheetOrder = {"sheetPr",
                                                              "dimension",
                                                              "sheetViews",
                                                              "sheetFormatPr",
                                                              "cols",
                                                              "sheetData",
                                                              "sheetCalcPr",
                                                              "sheetProtection",
                                                              "protectedRanges",
                                                              "scenarios",
                                                              "autoFilter",
                                                              "sortState",
                                                              "dataConsolidate",
                                                              "customSheetViews",
                                                              "mergeCells",
                                                              "phoneticPr",
                                                              "conditionalFormatting",
                                                              "dataValidations",
                                                              "hyperlinks",
                                                              "printOptions",
                                                              "pageMargins",
                                                              "pageSetup",
                                                              "headerFooter",
                                                              "rowBreaks",
                                                              "colBreaks",
                                                              "customProperties",
                                                              "cellWatches",
                                                              "ignoredErrors",
                                                              "smartTags",
                                                              "drawing",
                                                              "legacyDrawing",
                                                              "legacyDrawingHF",
                                                              "drawingHF",
                                                              "picture",
                                                              "oleObjects",
                                                              "controls",
                                                              "webPublishItems",
                                                              "tableParts"};
// ... and of a workbook's, up to where its protection goes.
constexpr std::array<std::string_view, 4> kWorkbookBeforeProtection = {"fileVersion", "fileSharing", "workbookPr",
                                                                       "workbookProtection"};

// Settings whose cell references stay right only while the cells do.
constexpr std::array<std::string_view, 4> kSettingsOnCells = {"protectedRanges", "sortState", "phoneticPr",
                                                              "ignoredErrors"};

// For parts handled whole, here the workbook's. A part that cannot be read and one that is not
// well-formed XML end the same way, in a PackageError naming the part.
pugi::xml_document parse(const Package& pkg, const std::string& part) {
    const auto text = pkg.read(part);
    pugi::xml_document doc;
    if (!text || !doc.load_buffer(text->data(), text->size(), kParse))
        throw PackageError(part + " を XML として読めません");
    return doc;
}

// Raw format adds no indentation or line breaks, so the kept whitespace comes out as it was. The
// no_declaration flag only stops pugixml from adding a declaration of its own; the one kParse kept
// as a node is still written.
std::string serialize(const pugi::xml_document& doc) {
    std::ostringstream xml;
    doc.save(xml, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return xml.str();
}

// A worksheet part read without its cells (sheetData, nearly all of its
// bytes), which the settings never touch: parsed with an empty sheetData in
// their place and written back with the cells' own text.
struct SheetPart {
    // The sheetData element with its tags, byte for byte. Empty when no such element was found,
    // and then the document is the whole part.
    std::string cells;
    pugi::xml_document doc;
};

// Where the sheetData element starts and ends in a worksheet part's text.
std::optional<std::pair<std::size_t, std::size_t>> cells_span(const std::string& xml) {
    // A plain text search, so that the cells need not be parsed. It yields the offset of the
    // opening bracket and the one just past the element's end, or nothing when the element is
    // missing or never closed.
    std::size_t open = std::string::npos;
    for (std::size_t at = xml.find("sheetData"); at != std::string::npos; at = xml.find("sheetData", at + 1)) {
        const std::size_t lt = xml.rfind('<', at);
        // Passes over closing tags and places where the word is not part of the tag's name, such
        // as an attribute value: there a blank, a slash or a bracket comes between the last
        // opening bracket and the word. A namespace prefix contains none of these, so x:sheetData
        // is accepted.
        if (lt == std::string::npos || xml[lt + 1] == '/' || xml.find_first_of(" \t\r\n>/", lt) < at) continue;
        open = lt;
        break;
    }
    if (open == std::string::npos) return std::nullopt;
    const std::size_t gt = xml.find('>', open);
    if (gt == std::string::npos) return std::nullopt;
    // A self-closing element has no end tag to look for, so the span ends right after this
    // bracket.
    if (xml[gt - 1] == '/') return std::make_pair(open, gt + 1);
    // The name is searched together with its closing bracket, and the tag around it must start
    // with a slash. This finds the end tag with or without a namespace prefix.
    for (std::size_t at = xml.find("sheetData>", gt); at != std::string::npos; at = xml.find("sheetData>", at + 1)) {
        const std::size_t lt = xml.rfind('<', at);
        if (lt != std::string::npos && xml[lt + 1] == '/' && xml.find('>', lt) > at)
            return std::make_pair(open, at + std::string_view("sheetData>").size());
    }
    return std::nullopt;
}

// Inverse of the serialize overload below. The cells are cut out before parsing, so the cost
// depends on the sheet's settings and not on its number of rows.
SheetPart parse_sheet(const Package& pkg, const std::string& part) {
    SheetPart out;
    auto text = pkg.read(part);
    if (!text) throw PackageError(part + " を XML として読めません");
    if (const auto span = cells_span(*text)) {
        out.cells = text->substr(span->first, span->second - span->first);
        // Leaves a marker at the cells' place: insert_in_order needs it to rank the neighbours,
        // and serialize looks for it when the cells go back in.
        text->replace(span->first, span->second - span->first, "<sheetData/>");
    }
    if (!out.doc.load_buffer(text->data(), text->size(), kParse)) throw PackageError(part + " を XML として読めません");
    return out;
}

// Writes the document and swaps the empty sheetData for the kept cells, including any edits
// put_back_booleans made to them.
std::string serialize(const SheetPart& sheet) {
    std::ostringstream xml;
    sheet.doc.save(xml, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    std::string out = xml.str();
    if (sheet.cells.empty()) return out;
    const std::size_t at = out.find("<sheetData");
    // The end of the marker is searched for instead of assumed, so it does not matter whether the
    // writer puts a blank before the slash. If the marker is gone, throwing avoids returning a
    // sheet without its cells.
    const std::size_t end = at == std::string::npos ? at : out.find("/>", at);
    if (end == std::string::npos) throw PackageError("シートのセルを書き戻せません");
    out.replace(at, end + 2 - at, sheet.cells);
    return out;
}

// The position in kWorksheetOrder, or 38, the array's size, for a name not listed. An unlisted
// element such as extLst thus ranks behind all listed ones, and settings are inserted before it.
std::size_t rank(std::string_view name) {
    const auto at = std::find(kWorksheetOrder.begin(), kWorksheetOrder.end(), name);
    return static_cast<std::size_t>(at - kWorksheetOrder.begin());
}

// Copies `element` into `parent` where the file format orders it.
void insert_in_order(pugi::xml_node parent, pugi::xml_node element) {
    // The copy goes before the first element that ranks higher. With sheetData (5), mergeCells
    // (14) and pageMargins (20) present, sheetProtection (7) lands before mergeCells. Excel can
    // refuse a sheet whose elements are out of order, so appending is right only when nothing
    // ranks higher.
    const std::size_t r = rank(local(element.name()));
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && rank(local(c.name())) > r) {
            parent.insert_copy_before(element, c);
            return;
        }
    parent.append_copy(element);
}

// Sheet name -> part, for worksheets.
std::map<std::string, std::string> worksheet_parts(const Package& pkg) {
    std::map<std::string, std::string> out;
    const std::string workbook_part = pkg.workbook_part();
    const auto doc = pkg.xml(workbook_part);
    const auto rels = pkg.relationships(workbook_part);
    each(child(child(doc, "workbook"), "sheets"), "sheet", [&](pugi::xml_node s) {
        // A sheet's part is found through its relationship id. Chart sheets have another
        // relationship type and are left out, as are sheets whose part is not in the package.
        const auto rel = rels.find(attr(s, "id").as_string());
        if (rel != rels.end() && rel->second.type == "worksheet" && pkg.has(rel->second.target))
            out[attr(s, "name").as_string()] = rel->second.target;
    });
    return out;
}

// What a sheet's first view shows, its settings at their defaults left out:
// the engine writes every setting, Excel only those that differ. Which cell
// is selected, the scroll position and the selected sheet do not count.
std::string view_look(pugi::xml_node views) {
    // Doubles as the list of settings that count: an attribute not named here, such as tabSelected
    // or topLeftCell, is ignored by the loop below.
    static const std::map<std::string_view, std::string_view> kDefaults = {
        {"showGridLines", "1"},   {"showRowColHeaders", "1"},  {"showZeros", "1"},        {"rightToLeft", "0"},
        {"showRuler", "1"},       {"showOutlineSymbols", "1"}, {"defaultGridColor", "1"}, {"showWhiteSpace", "1"},
        {"view", "normal"},       {"colorId", "64"},           {"zoomScale", "100"},      {"showFormulas", "0"},
        {"windowProtection", "0"}};
    // XML booleans may be spelt 1 or true, 0 or false. Without one spelling, equal views would
    // look different.
    auto normal = [](std::string_view v) -> std::string {
        if (v == "true") return "1";
        if (v == "false") return "0";
        return std::string(v);
    };
    const pugi::xml_node view = child(views, "sheetView");
    std::string look;
    // Example: showGridLines="false" zoomScale="100" tabSelected="1" yields "showGridLines=0 ",
    // since the zoom is at its default and the selection is not listed.
    for (pugi::xml_attribute a = view.first_attribute(); a; a = a.next_attribute()) {
        const std::string_view name = local(a.name());
        const auto d = kDefaults.find(name);
        if (d == kDefaults.end() || normal(a.value()) == d->second) continue;
        look.append(name).append("=").append(normal(a.value())).append(" ");
    }
    // Every attribute of the pane counts, with no defaults left out, so a frozen pane that is lost
    // or moved shows up in the comparison.
    for (pugi::xml_attribute a = child(view, "pane").first_attribute(); a; a = a.next_attribute())
        look.append("pane.").append(local(a.name())).append("=").append(normal(a.value())).append(" ");
    return look;
}

// The original views with each view's selected-sheet flag as the saved ones
// have it.
bool put_back_views(pugi::xml_node before_ws, pugi::xml_node ws) {
    const pugi::xml_node before = child(before_ws, "sheetViews");
    if (!before) return false;
    pugi::xml_node now = child(ws, "sheetViews");
    // Taken from the saved sheet before its views are replaced, because the selection must stay as
    // the run left it. A sheet without views counts as not selected.
    const bool selected = attr(child(now, "sheetView"), "tabSelected").as_bool();
    // The copy lives in a document of its own, so the flags can be changed without touching the
    // original's nodes, and it can be compared before anything is inserted.
    pugi::xml_document views;
    pugi::xml_node copy = views.append_copy(before);
    const pugi::xml_node first = child(copy, "sheetView");
    for (pugi::xml_node v = copy.first_child(); v; v = v.next_sibling()) {
        if (v.type() != pugi::node_element) continue;
        pugi::xml_attribute flag = attr(v, "tabSelected");
        // Only the first view carries the flag when the sheet is selected; on the other views it
        // is removed. A flag left over from the original could show two sheets as selected, which
        // Excel opens as a group where edits go to both.
        if (selected && v == first) {
            if (!flag) flag = v.append_attribute("tabSelected");
            if (!flag.as_bool()) flag.set_value("1");
        } else if (flag && flag.as_bool()) {
            v.remove_attribute(flag);
        }
    }
    // Compared after the flags are set, though they do not count in view_look. Equal looks leave
    // the saved views alone, with the selection and scroll position the run gave them.
    if (now && view_look(now) == view_look(copy)) return false;
    if (now) {
        // Insert first, then remove: the old element marks the place for the new one.
        ws.insert_copy_before(copy, now);
        ws.remove_child(now);
    } else {
        insert_in_order(ws, copy);
    }
    return true;
}

// Sets `name` of `now` to the original's value where the original has one
// other than the default and `now` does not.
bool put_back_attribute(pugi::xml_node was, pugi::xml_node now, std::string_view name, std::string_view fallback) {
    // Nothing happens when the saved element itself is missing, as it is not created here.
    // Example: calcMode "manual" in the original and "auto" in the saved part gives "manual";
    // "auto" in the original leaves the saved value, whatever it is.
    const pugi::xml_attribute value = attr(was, name);
    if (!value || !now || value.value() == fallback) return false;
    pugi::xml_attribute saved = attr(now, name);
    if (saved && std::string_view(saved.value()) == value.value()) return false;
    if (!saved) saved = now.append_attribute(std::string(name).c_str());
    saved.set_value(value.value());
    return true;
}

// A cell's start tag with its type set to `type`.
std::string typed(std::string_view tag, std::string_view type) {
    // Expects a whole start tag ending in its closing bracket. An existing type is overwritten, so
    // t="str" becomes t="b"; otherwise the attribute is inserted just before that last character.
    std::string out(tag);
    const auto at = out.find(" t=\"");
    if (at != std::string::npos) {
        const auto end = out.find('"', at + 4);
        out.replace(at + 4, end - at - 4, type);
    } else {
        out.insert(out.size() - 1, " t=\"" + std::string(type) + "\"");
    }
    return out;
}

// The references of the cells whose formula is TRUE() or FALSE(), with the
// span of each cell in `cells`, in order.
struct BooleanFormula {
    std::string ref;
    // Offsets into the text that was searched, end being just past the cell's end tag. They hold
    // only until text before them changes in length.
    std::size_t begin, end;
    bool value;
};
std::vector<BooleanFormula> boolean_formulas(const std::string& cells) {
    std::vector<BooleanFormula> out;
    // Searches for the end of a formula without arguments, which is rare, and works back from
    // there to the function's name, the formula and the cell. `at` is the position of the opening
    // parenthesis.
    for (std::size_t at = cells.find("()</f>"); at != std::string::npos; at = cells.find("()</f>", at + 1)) {
        const bool truth = at >= 4 && cells.compare(at - 4, 4, "TRUE") == 0;
        if (!truth && !(at >= 5 && cells.compare(at - 5, 5, "FALSE") == 0)) continue;
        const std::size_t f = cells.rfind("<f", at);
        const std::size_t c = cells.rfind("<c ", at);
        const std::size_t close = cells.find("</c>", at);
        // The formula must start after the cell does; otherwise the two tags found do not belong
        // together and the match is dropped.
        if (f == std::string::npos || c == std::string::npos || c > f || close == std::string::npos) continue;
        // The formula's start tag must end right before the function name: 5 characters before the
        // parenthesis for TRUE, 6 for FALSE. In A1=TRUE() it ends 8 before, so that formula stays.
        if (cells.find('>', f) != at - (truth ? 5 : 6)) continue;  // more than the function in the formula
        const std::size_t r = cells.find(" r=\"", c);
        if (r == std::string::npos || r > f) continue;
        out.push_back({cells.substr(r + 4, cells.find('"', r + 4) - r - 4), c, close + 4, truth});
    }
    return out;
}

// The engine loads a boolean constant as the formula TRUE() or FALSE() and
// saves it so: each such cell becomes a constant again, unless the original
// had that formula there itself.
bool put_back_booleans(const std::string& before_cells, std::string& cells) {
    auto found = boolean_formulas(cells);
    if (found.empty()) return false;
    std::set<std::string> formulas;
    // Only the reference counts, not the value: a cell that held either formula in the original
    // keeps whatever boolean formula it has now.
    for (const auto& b : boolean_formulas(before_cells)) formulas.insert(b.ref);
    bool changed = false;
    // From last to first, because a replacement changes the text's length and would shift the
    // offsets of every cell behind it.
    for (auto b = found.rbegin(); b != found.rend(); ++b) {
        if (formulas.contains(b->ref)) continue;
        const std::string_view cell(cells.data() + b->begin, b->end - b->begin);
        // The start tag is kept, and with it the cell's reference and style; only its type
        // changes. The value comes from the function's name, not from the stored result. So B2
        // with TRUE() becomes a cell of type b with the value 1.
        const std::string tag = typed(cell.substr(0, cell.find('>') + 1), "b");
        cells.replace(b->begin, b->end - b->begin, tag + (b->value ? "<v>1</v></c>" : "<v>0</v></c>"));
        changed = true;
    }
    return changed;
}

// Works on the document only; the cells are not in it. Changes are collected with |= so that each
// step runs even when an earlier one already changed something.
bool put_back_sheet(pugi::xml_node before_ws, pugi::xml_node ws) {
    bool changed = put_back_views(before_ws, ws);
    changed |= put_back_attribute(child(before_ws, "pageSetup"), child(ws, "pageSetup"), "blackAndWhite", "0");
    // The used area stands in for "the cells are where they were". Two sheets that both lack a
    // dimension compare equal, as empty text.
    const bool same_area = std::string_view(attr(child(before_ws, "dimension"), "ref").as_string()) ==
                           attr(child(ws, "dimension"), "ref").as_string();
    // Sheet protection names no cells, so it does not depend on the used area.
    std::vector<std::string_view> kinds = {"sheetProtection"};
    if (same_area) kinds.insert(kinds.end(), kSettingsOnCells.begin(), kSettingsOnCells.end());
    for (const auto kind : kinds) {
        const pugi::xml_node was = child(before_ws, kind);
        // A setting the saved sheet still has is kept as it is, even if it differs from the
        // original's; only a missing one is copied.
        if (!was || child(ws, kind)) continue;
        insert_in_order(ws, was);
        changed = true;
    }
    return changed;
}

bool put_back_protection(pugi::xml_node before_wb, pugi::xml_node wb) {
    const pugi::xml_node was = child(before_wb, "workbookProtection");
    // Empty terms mean that the original has nothing to put back, and the saved workbook keeps
    // what it has.
    const std::string terms = protection_terms(was);
    if (terms.empty()) return false;
    // The engine writes the element with nothing in it (no structure or
    // windows locked, no password) or not at all; the original's comes back
    // whole, its password's hash with it.
    if (const pugi::xml_node now = child(wb, "workbookProtection")) {
        if (protection_terms(now) == terms) return false;
        wb.insert_copy_before(was, now);
        wb.remove_child(now);
        return true;
    }
    // Ends up as the last of the listed elements present. With fileVersion, workbookPr and
    // bookViews in the workbook, the protection goes after workbookPr; with none of the listed
    // ones it becomes the first child.
    pugi::xml_node after;
    for (pugi::xml_node c = wb.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element &&
            std::find(kWorkbookBeforeProtection.begin(), kWorkbookBeforeProtection.end(), local(c.name())) !=
                kWorkbookBeforeProtection.end())
            after = c;
    if (after) {
        wb.insert_copy_after(was, after);
    } else {
        wb.prepend_copy(was);
    }
    return true;
}

}  // namespace

std::map<std::string, std::string> parts_with_settings(const Package& original, const Package& saved) {
    std::map<std::string, std::string> out;
    const auto before_parts = worksheet_parts(original);
    for (const auto& [name, part] : worksheet_parts(saved)) {
        const auto was = before_parts.find(name);
        // A sheet that was added or renamed has no counterpart, so nothing is put back on it.
        if (was == before_parts.end()) continue;
        const SheetPart before = parse_sheet(original, was->second);
        SheetPart sheet = parse_sheet(saved, part);
        // Runs on its own line, before the condition, so that the cells are mended whatever
        // put_back_sheet returns. Below, put_back_sheet stands first in the condition for the same
        // reason: behind a true `booleans` it would be skipped.
        const bool booleans = put_back_booleans(before.cells, sheet.cells);
        if (put_back_sheet(child(before.doc, "worksheet"), child(sheet.doc, "worksheet")) || booleans)
            out[part] = serialize(sheet);
    }
    const std::string workbook_part = saved.workbook_part();
    // Unlike a sheet, the workbook part has no bulky cells, so both sides are parsed whole. The
    // saved part may have another name than the original's, so each package is asked for its own.
    const auto before = parse(original, original.workbook_part());
    auto doc = parse(saved, workbook_part);
    const pugi::xml_node was = child(before, "workbook");
    const pugi::xml_node wb = child(doc, "workbook");
    // Manual calculation and the R1C1 reference style, which the engine
    // saves as automatic and A1.
    bool changed = put_back_attribute(child(was, "calcPr"), child(wb, "calcPr"), "calcMode", "auto");
    changed |= put_back_attribute(child(was, "calcPr"), child(wb, "calcPr"), "refMode", "A1");
    // The protection call comes first so that it is not short-circuited away when the calculation
    // settings have already changed.
    if (put_back_protection(was, wb) || changed) out[workbook_part] = serialize(doc);
    return out;
}

}  // namespace orvalde::save_check

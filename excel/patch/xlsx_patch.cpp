/*
 * Writes cell values, formulas and number formats into the sheet XML of an .xlsx package and puts
 * the changed parts back into it. patch_xlsx finds each sheet's part, parses it and hands its
 * cells to a SheetWriter, which edits the XML tree in place. What the sheets leave behind is
 * gathered in a SheetOutcome and decides whether the calculation chain and the workbook part
 * change too. One NumberFormats serves all sheets, so the styles part is printed after the last of
 * them. A refusal at any point gives a result without bytes, so a half-edited tree is never
 * returned.
 */
#include "excel/patch/xlsx_patch.hpp"

#include "excel/patch/number_formats.hpp"
#include "excel/patch/package_parts.hpp"
#include "excel/patch/package_rewrite.hpp"
#include "excel/patch/raw_part.hpp"
#include "excel/patch/sheet_places.hpp"
#include "text/package.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <memory>
#include <set>
#include <tuple>

namespace orvalde::patch {

namespace {

// The error values set_value() accepts; another error name refuses the whole patch.
constexpr std::array kErrorNames{"#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A"};

using Refused = PartRefused;

// What writing a sheet's cells leaves for the rest of the package.
struct SheetOutcome {
    // Places where a constant replaced a formula; patch_xlsx has them taken out of the calculation
    // chain.
    std::set<Place> formulas_removed;
    // Set when a formula was written or given a new result, which sends the workbook part through
    // calculated_on_load.
    bool results_written = false;
};

// Edits the cells of one sheet part. It works on the part's own tree and keeps references to the
// part and the outcome, so both must outlive it. The file's column styles and formula areas are
// read once, at construction.
class SheetWriter {
public:
    // `formats` may be null; only a write that carries a number format then refuses.
    SheetWriter(RawPart& part, SheetOutcome& outcome, NumberFormats* formats)
        : part_(part), outcome_(outcome), formats_(formats) {
        root_ = part.root();
        data_ = part.child(root_, "sheetData");
        if (!data_) throw Refused{"no sheetData"};
        const std::string col_name = part.name("col");
        const std::string row_name = part.name("row");
        const std::string cell_name = part.name("c");
        for (pugi::xml_node col : part.child(root_, "cols").children(col_name.c_str())) {
            // Only columns that state a style matter to new cells. `min` and `max` count from 1,
            // unlike the columns of a Place.
            const auto style = col.attribute("style");
            if (style)
                columns_.push_back({col.attribute("min").as_uint(), col.attribute("max").as_uint(), style.value()});
        }
        // Areas the file's formulas span: their cells are written only with
        // their formula's master.
        for (pugi::xml_node row : data_.children(row_name.c_str()))
            for (pugi::xml_node cell : row.children(cell_name.c_str())) {
                const pugi::xml_node f = part.child(cell, "f");
                const std::string_view kind = f.attribute("t").value();
                // Only the cell holding the master formula has a `ref`, so each area is recorded
                // once. Other cells of a shared formula have an `f` without `ref` and are
                // recognised later by lying within the area.
                if (!f || !f.attribute("ref") || (kind != "array" && kind != "dataTable" && kind != "shared")) continue;
                const auto area = parse_area(f.attribute("ref").value());
                if (!area) throw Refused{"a formula's area unread"};
                spans_.push_back({*area, std::string(kind)});
            }
    }

    // The place counts rows and columns from 0. Refusals can come after a row or cell has been
    // made, so after one the part must not be printed.
    void write(const CellWrite& write) {
        const Place at{write.row, write.column};
        pugi::xml_node row = row_for(at.row, write.kind != CellWrite::Kind::empty);
        if (!row) return;  // emptied where the file holds nothing
        pugi::xml_node cell = cell_for(row, at, write.kind != CellWrite::Kind::empty);
        if (!cell) return;
        if (cell.attribute("vm")) throw Refused{"a cell with rich value data"};
        // Read now because set_value() removes the type before it writes the new one.
        const bool was_boolean = std::string_view(cell.attribute("t").value()) == "b";
        pugi::xml_node f = part_.child(cell, "f");
        const std::string_view kind = f.attribute("t").value();
        const SpanKind span = span_at(at);
        switch (write.formula) {
            case CellWrite::Formula::none:
                // A cell that merely uses a shared formula can take a constant, since the others
                // read theirs from the master; the master itself cannot, nor can any cell of an
                // array formula or data table.
                if (span != SpanKind::none && !(span == SpanKind::shared && !f.attribute("ref")))
                    throw Refused{"a cell of an array formula or data table"};
                if (f) {
                    if (f.attribute("ref") || cell.attribute("cm")) throw Refused{"a formula spanning cells"};
                    outcome_.formulas_removed.insert(at);
                    cell.remove_child(f);
                }
                break;
            case CellWrite::Formula::kept:
                // Only the master cell of an array formula has an `f`; the other cells hold just
                // their value, so their result is accepted on the strength of the area.
                if (!f && span != SpanKind::array) throw Refused{"a formula the file does not hold"};
                if (kind == "dataTable" || span == SpanKind::data_table) throw Refused{"a data table's result"};
                outcome_.results_written = true;
                break;
            case CellWrite::Formula::set:
                // As with constants, a cell that uses a shared formula without being its master
                // may get a formula of its own.
                if (span == SpanKind::array || span == SpanKind::data_table || (f && f.attribute("ref")) ||
                    cell.attribute("cm"))
                    throw Refused{"a new formula over an array formula, data table or shared formula"};
                if (write.formula_text.find('~') != std::string::npos) throw Refused{"a union the format lacks"};
                if (f) cell.remove_child(f);
                // The formula goes first in the cell, because the format wants `f` before `v`;
                // set_value() then puts the value after it.
                f = cell.prepend_child(part_.name("f").c_str());
                f.append_child(pugi::node_pcdata).set_value(escaped(write.formula_text).c_str());
                outcome_.results_written = true;
                break;
        }
        set_value(cell, f, write, was_boolean);
        if (!write.number_format.empty()) set_number_format(cell, write.number_format);
        if (write.kind == CellWrite::Kind::empty && write.formula == CellWrite::Formula::none) {
            // Nothing left but where it is: a cell without a style goes.
            bool bare = true;
            // set_value() has already removed the type, so a cell with nothing but its reference
            // is bare. One with a style or another attribute is kept, so emptying a cell does not
            // lose its look.
            for (pugi::xml_attribute a : cell.attributes()) bare = bare && std::string_view(a.name()) == "r";
            if (bare && !cell.first_child()) row.remove_child(cell);
        }
        // Works from the place and not from the cell node, which may just have been removed.
        cover(at);
    }

private:
    enum class SpanKind : std::uint8_t { none, array, data_table, shared };
    // Both ends are inclusive and count from 1, as in the file.
    struct ColumnStyle {
        unsigned first = 0;
        unsigned last = 0;
        std::string style;
    };

    // The first area that holds the place decides. The constructor lets in only three kinds, so
    // whatever is neither an array nor a data table is shared.
    SpanKind span_at(Place at) const {
        for (const auto& [area, kind] : spans_)
            if (within(area, at))
                return kind == "array"       ? SpanKind::array
                       : kind == "dataTable" ? SpanKind::data_table
                                             : SpanKind::shared;
        return SpanKind::none;
    }

    // A row without `r` would have to be placed by counting, which this writer does not do, so it
    // refuses.
    static std::uint32_t number_of(pugi::xml_node node, const char* what) {
        const pugi::xml_attribute r = node.attribute("r");
        if (!r) throw Refused{std::string(what) + " without its place"};
        return r.as_uint();
    }

    // Finds the row, or makes it at its place when `make` is set; otherwise returns an empty node.
    // It relies on the file's rows being in ascending order and stops at the first higher one:
    // with rows 1 and 4 in the file, row index 2 becomes `r="3"`, inserted before row 4.
    pugi::xml_node row_for(std::uint32_t row, bool make) {
        const std::string row_name = part_.name("row");
        pugi::xml_node next;
        for (pugi::xml_node r = data_.child(row_name.c_str()); r; r = r.next_sibling(row_name.c_str())) {
            const std::uint32_t number = number_of(r, "a row");
            if (number == row + 1) return r;
            if (number > row + 1) {
                next = r;
                break;
            }
        }
        if (!make) return {};
        pugi::xml_node made =
            next ? data_.insert_child_before(row_name.c_str(), next) : data_.append_child(row_name.c_str());
        made.append_attribute("r").set_value(row + 1);
        return made;
    }

    // Works like row_for, along one row: the search ends at the first cell further right, and a
    // new cell goes in before it, which keeps the row in column order.
    pugi::xml_node cell_for(pugi::xml_node row, Place at, bool make) {
        const std::string cell_name = part_.name("c");
        pugi::xml_node next;
        for (pugi::xml_node c = row.child(cell_name.c_str()); c; c = c.next_sibling(cell_name.c_str())) {
            const auto place = parse_reference(c.attribute("r").value());
            if (!place) throw Refused{"a cell without its place"};
            if (place->column == at.column) return c;
            if (place->column > at.column) {
                next = c;
                break;
            }
        }
        if (!make) return {};
        pugi::xml_node made =
            next ? row.insert_child_before(cell_name.c_str(), next) : row.append_child(cell_name.c_str());
        made.append_attribute("r").set_value(cell_reference(at.row, at.column).c_str());
        // A new cell looks as the engine showed it: its row's format, else its column's.
        std::string style;
        if (row.attribute("customFormat").as_bool() && row.attribute("s")) style = row.attribute("s").value();
        // Applies only while no style has been found, so the row's own format wins, and after it
        // the first matching column. Column index 2 is compared as 3.
        for (const auto& column : columns_)
            if (style.empty() && at.column + 1 >= column.first && at.column + 1 <= column.last) style = column.style;
        // Style 0 is what a cell without `s` has, so it is not written out.
        if (!style.empty() && style != "0") made.append_attribute("s").set_value(style.c_str());
        widen_spans(row, at.column + 1);
        return made;
    }

    // Keeps the row's `spans` true after a cell was added; `column` counts from 1. With "2:5",
    // column 7 gives "2:7" and column 3 changes nothing.
    static void widen_spans(pugi::xml_node row, unsigned column) {
        pugi::xml_attribute spans = row.attribute("spans");
        if (!spans) return;
        const std::string_view value = spans.value();
        const auto colon = value.find(':');
        unsigned first = 0;
        unsigned last = 0;
        // Several ranges, separated by spaces, or numbers that cannot be read are not worth
        // adjusting, so the attribute is dropped; a span left too narrow would be wrong.
        if (colon == std::string_view::npos || value.find(' ') != std::string_view::npos ||
            std::from_chars(value.data(), value.data() + colon, first).ec != std::errc() ||
            std::from_chars(value.data() + colon + 1, value.data() + value.size(), last).ec != std::errc()) {
            row.remove_attribute(spans);  // optional: only a hint to the reader
            return;
        }
        if (column >= first && column <= last) return;
        spans.set_value(
            (std::to_string(std::min(first, column)) + ":" + std::to_string(std::max(last, column))).c_str());
    }

    // The old value, inline text and type are cleared first, so nothing from the earlier kind of
    // cell is left beside the new one.
    void set_value(pugi::xml_node cell, pugi::xml_node f, const CellWrite& write, bool was_boolean) {
        const std::string value_name = part_.name("v");
        const std::string inline_name = part_.name("is");
        cell.remove_child(value_name.c_str());
        cell.remove_child(inline_name.c_str());
        cell.remove_attribute("t");
        const bool formula = write.formula != CellWrite::Formula::none;
        auto add = [&](const std::string& name) {
            return f ? cell.insert_child_after(name.c_str(), f) : cell.prepend_child(name.c_str());
        };
        auto set_type = [&](const char* type) { cell.append_attribute("t").set_value(type); };
        switch (write.kind) {
            case CellWrite::Kind::empty:
                // A formula with an empty result still gets a value, an empty string, while a cell
                // without a formula is left with none.
                if (formula) {
                    set_type("str");
                    add(value_name);
                }
                return;
            case CellWrite::Kind::number:
                // A cell that was a boolean stays one for exactly "0" or "1"; any other number
                // makes it a number, which needs no type.
                if (was_boolean && (write.value == "0" || write.value == "1")) set_type("b");
                add(value_name).append_child(pugi::node_pcdata).set_value(write.value.c_str());
                return;
            case CellWrite::Kind::error:
                if (std::find(kErrorNames.begin(), kErrorNames.end(), write.value) == kErrorNames.end())
                    throw Refused{"an error the format lacks: " + write.value};
                set_type("e");
                add(value_name).append_child(pugi::node_pcdata).set_value(write.value.c_str());
                return;
            case CellWrite::Kind::text:
                if (formula) {
                    // A formula's text result stands directly in `v` under the type "str"; inline
                    // text is for constants.
                    set_type("str");
                    add(value_name)
                        .append_child(pugi::node_pcdata)
                        .set_value(escaped(format_text(write.value)).c_str());
                    return;
                }
                // The text is stored in the cell itself, so the shared strings part need not
                // change.
                set_type("inlineStr");
                pugi::xml_node text = add(inline_name).append_child(part_.name("t").c_str());
                // XML readers may drop white space at the ends of a text unless told to preserve
                // it: " a" and "a " get the attribute, "a b" does not. The test for empty comes
                // first because on an empty text both sides of the last comparison would be npos.
                if (!write.value.empty() && (write.value.find_first_of(" \t\r\n") == 0 ||
                                             write.value.find_last_of(" \t\r\n") == write.value.size() - 1))
                    text.append_attribute("xml:space").set_value("preserve");
                text.append_child(pugi::node_pcdata).set_value(escaped(format_text(write.value)).c_str());
                return;
        }
    }

    // Asks the styles for a cell format equal to the cell's present one but with this number
    // format code. A cell without `s` counts as style 0, and an empty answer means the styles
    // cannot provide one.
    void set_number_format(pugi::xml_node cell, const std::string& code) {
        if (!formats_) throw Refused{"a number format without the workbook's styles"};
        pugi::xml_attribute s = cell.attribute("s");
        const std::string style = formats_->with_code(s ? s.value() : "0", code);
        if (style.empty()) throw Refused{"a cell format the styles do not hold"};
        // Style 0 is the default, so the attribute is removed rather than set to 0.
        if (style == "0") {
            if (s) cell.remove_attribute(s);
            return;
        }
        // A new `s` goes directly after `r` when there is one, otherwise at the end.
        if (!s)
            s = cell.attribute("r") ? cell.insert_attribute_after("s", cell.attribute("r"))
                                    : cell.append_attribute("s");
        s.set_value(style.c_str());
    }

    // The sheet's stated extent takes in a cell written beyond it.
    void cover(Place at) {
        // A missing or unreadable extent is left as it is. Otherwise it grows just enough: writing
        // E5 turns "A1:C3" into "A1:E5". It never shrinks when cells are emptied.
        pugi::xml_node dimension = part_.child(root_, "dimension");
        pugi::xml_attribute ref = dimension.attribute("ref");
        if (!ref) return;
        const auto area = parse_area(ref.value());
        if (!area) return;
        if (within(*area, at)) return;
        const Place first{std::min(area->first.row, at.row), std::min(area->first.column, at.column)};
        const Place last{std::max(area->second.row, at.row), std::max(area->second.column, at.column)};
        ref.set_value((cell_reference(first.row, first.column) + ":" + cell_reference(last.row, last.column)).c_str());
    }

    RawPart& part_;
    SheetOutcome& outcome_;
    // Shared by all sheets of the patch and owned by patch_xlsx; null when no write carries a
    // number format.
    NumberFormats* formats_;
    pugi::xml_node root_;
    pugi::xml_node data_;
    std::vector<ColumnStyle> columns_;
    // First and last place of each area with the formula's `t`: "array", "dataTable" or "shared".
    std::vector<std::pair<std::pair<Place, Place>, std::string>> spans_;
};

struct SheetEntry {
    std::string part;
    std::string id;  // the sheetId the calculation chain names it by
};

// Maps a sheet's name to its part by way of its relationship id. Only worksheets are taken, so a
// write to a chart sheet later ends as "no worksheet part".
std::map<std::string, SheetEntry> sheet_parts(const package::Package& package, const std::string& workbook) {
    const auto doc = package.xml(workbook);
    const auto relationships = package.relationships(workbook);
    std::map<std::string, SheetEntry> out;
    const pugi::xml_node sheets = package::child(doc.document_element(), "sheets");
    package::each(sheets, "sheet", [&](pugi::xml_node sheet) {
        const auto found = relationships.find(package::attr(sheet, "id").value());
        if (found != relationships.end() && found->second.type == "worksheet")
            out[sheet.attribute("name").value()] = {found->second.target, sheet.attribute("sheetId").value()};
    });
    return out;
}

}  // namespace

// Expected refusals and package errors come back as a reason without bytes; other exceptions pass
// through to the caller. On success the reason is empty.
PatchResult patch_xlsx(std::string_view original, const std::vector<SheetWrites>& sheets) {
    try {
        const auto package = package::Package::open_bytes(original);
        const std::string workbook = package.workbook_part();
        const auto parts = sheet_parts(package, workbook);
        std::map<std::string, std::string> replaced;
        std::map<std::string, std::set<Place>> removed_by_id;
        bool results_written = false;
        std::string styles_part;
        std::unique_ptr<NumberFormats> formats;
        // The styles part is read, and can cause a refusal, only when some write needs it;
        // otherwise it stays out of the patch.
        const bool formats_written = std::any_of(sheets.begin(), sheets.end(), [](const SheetWrites& s) {
            return std::any_of(s.cells.begin(), s.cells.end(),
                               [](const CellWrite& c) { return !c.number_format.empty(); });
        });
        if (formats_written) {
            for (const auto& [id, relationship] : package.relationships(workbook))
                if (relationship.type == "styles") styles_part = relationship.target;
            if (const auto bytes = styles_part.empty() ? std::nullopt : package.read(styles_part))
                formats = NumberFormats::parse(*bytes);
            if (!formats) return {std::nullopt, "the styles part would not come out as it is"};
        }
        for (const auto& sheet : sheets) {
            if (sheet.cells.empty()) continue;
            const auto found = parts.find(sheet.sheet);
            if (found == parts.end()) return {std::nullopt, "no worksheet part for sheet " + sheet.sheet};
            // The part is read from the original package for each entry, not from `replaced`, so
            // all the writes for one sheet must come in a single entry.
            const auto bytes = package.read(found->second.part);
            if (!bytes) return {std::nullopt, "sheet part missing: " + found->second.part};
            auto part = RawPart::parse(*bytes);
            if (!part) return {std::nullopt, "the part would not come out as it is: " + found->second.part};
            SheetOutcome outcome;
            SheetWriter writer(*part, outcome, formats.get());
            auto cells = sheet.cells;
            // Cells are written in row and column order whatever order the caller gave. Each place
            // should occur once, because std::sort keeps no fixed order between equal places.
            std::sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) {
                return std::tie(a.row, a.column) < std::tie(b.row, b.column);
            });
            for (const auto& cell : cells) writer.write(cell);
            replaced[found->second.part] = part->print();
            results_written = results_written || outcome.results_written;
            // Gathered by sheetId and not by name, because the calculation chain refers to sheets
            // by that id.
            if (!outcome.formulas_removed.empty()) removed_by_id[found->second.id].merge(outcome.formulas_removed);
        }
        // Only now are all sheets done, and with them all the formats they may have added.
        if (formats && formats->changed()) replaced[styles_part] = formats->print();
        // Nothing was written, so the caller gets the very same bytes without the package being
        // rebuilt.
        if (replaced.empty()) return {std::string(original), {}};
        if (!removed_by_id.empty()) {
            // The chain lists cells that hold formulas, and an entry for a cell without one can
            // make Excel report a damaged file. A workbook without a chain needs nothing done.
            for (const auto& [id, relationship] : package.relationships(workbook))
                if (relationship.type == "calcChain") {
                    if (const auto chain = package.read(relationship.target))
                        replaced[relationship.target] = chain_without(*chain, removed_by_id);
                }
        }
        if (results_written) {
            const auto bytes = package.read(workbook);
            if (!bytes) return {std::nullopt, "workbook part missing"};
            replaced[workbook] = calculated_on_load(*bytes);
        }
        // What is written must read as XML.
        for (const auto& [name, bytes] : replaced) {
            // Catches a bad part before the package is put together; the parsed tree itself is
            // thrown away.
            pugi::xml_document check;
            if (!check.load_buffer(bytes.data(), bytes.size())) return {std::nullopt, "not well-formed: " + name};
        }
        auto rewritten = with_parts_replaced(original, replaced);
        if (!rewritten) return {std::nullopt, "the package could not be rewritten"};
        return {std::move(rewritten), {}};
    } catch (const Refused& refused) {
        // The edits were made to parsed copies, so the caller's original bytes are unaffected.
        return {std::nullopt, refused.why};
    } catch (const package::PackageError& e) {
        return {std::nullopt, e.what()};
    }
}

}  // namespace orvalde::patch

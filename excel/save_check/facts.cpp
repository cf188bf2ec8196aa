/*
 * Collects what a workbook's package holds and what is broken in it: formula results, charts,
 * header pictures, comment authors, and invalid attributes or formulas. Reader goes from the
 * workbook part through the sheets in order, fills the facts of each, and queues the formulas it
 * meets with a label of where they stand. The queue is checked last, because a formula may name a
 * table that belongs to a later sheet. A missing sheet part throws PackageError, while invalid
 * content becomes a fault and reading goes on. A Reader serves for one read, which moves its
 * result out.
 */
#include "excel/save_check/facts.hpp"

#include "excel/save_check/formula.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace orvalde::save_check {

namespace {

// These lists hold the values the file format allows for each attribute. They are compared
// exactly, so a different case counts as invalid.
constexpr std::array kFilterOperators = {"equal",    "lessThan",           "lessThanOrEqual",
                                         "notEqual", "greaterThanOrEqual", "greaterThan"};
constexpr std::array kValidationTypes = {"none", "whole", "decimal", "list", "date", "time", "textLength", "custom"};
constexpr std::array kValidationOperators = {"between",  "notBetween",      "equal",       "notEqual",
                                             "lessThan", "lessThanOrEqual", "greaterThan", "greaterThanOrEqual"};
constexpr std::array kErrorStyles = {"stop", "warning", "information"};
constexpr std::array kFormatTypes = {"expression",     "cellIs",
                                     "colorScale",     "dataBar",
                                     "iconSet",        "top10",
                                     "uniqueValues",   "duplicateValues",
                                     "containsText",   "notContainsText",
                                     "beginsWith",     "endsWith",
                                     "containsBlanks", "notContainsBlanks",
                                     "containsErrors", "notContainsErrors",
                                     "timePeriod",     "aboveAverage"};
// The operator is spelled "notContains" although the matching rule type above is
// "notContainsText"; the two lists are not interchangeable.
constexpr std::array kFormatOperators = {"lessThan",           "lessThanOrEqual", "equal",      "notEqual",
                                         "greaterThanOrEqual", "greaterThan",     "between",    "notBetween",
                                         "containsText",       "notContains",     "beginsWith", "endsWith"};

template <std::size_t N>
bool one_of(const std::array<const char*, N>& set, std::string_view value) {
    // With a string_view on one side the comparison is by content, not by pointer.
    return std::any_of(set.begin(), set.end(), [&](const char* s) { return value == s; });
}

// Works byte by byte, which in the C locale changes only A to Z and leaves the bytes of UTF-8 text
// alone. The cast matters because tolower is undefined for negative values.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// "$d$9" -> "D9"
std::string cell_ref(std::string_view ref) {
    // Results and comment authors are keyed by this form, and the cells asked for are looked up by
    // it, so a caller has to ask for "D9" and not "$D$9".
    std::string out;
    for (char c : ref)
        if (c != '$') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string sheet_where(const std::string& name) { return "シート「" + name + "」"; }

// Both names are kept because a formula's reference may match either one.
struct Table {
    std::string name, display;         // lower case
    std::vector<std::string> columns;  // lower case
};

// A formula waiting for its check, with the labels a fault about it will carry: the sheet, table
// or name it belongs to, the cell, range or column within that, and what kind of formula it is.
// The item is empty for a defined name.
struct PendingFormula {
    std::string where, item, subject, text;
};

// Holds the package and the callback by reference, so both must outlive it.
class Reader {
public:
    Reader(const Package& pkg, const SheetReader& also, const ResultsAsked* asked)
        : pkg_(pkg), also_(also), asked_(asked) {}

    WorkbookFacts read() {
        if (!pkg_.has("[Content_Types].xml")) throw PackageError("[Content_Types].xml がありません");
        pkg_.xml("[Content_Types].xml");
        const std::string workbook_part = pkg_.workbook_part();
        const auto doc = pkg_.xml(workbook_part);
        const pugi::xml_node wb = child(doc, "workbook");
        if (!wb) throw PackageError(workbook_part + " がブックではありません");

        out_.read_only_recommended = read_only_recommended(wb);
        // A missing calcPr or calcMode compares unequal and so counts as automatic calculation.
        out_.manual_calculation = std::string_view(attr(child(wb, "calcPr"), "calcMode").as_string()) == "manual";
        const auto rels = pkg_.relationships(workbook_part);
        // Every sheet goes in, chart sheets too, because localSheetId below is a position in this
        // whole list.
        std::vector<std::string> names;
        each(child(wb, "sheets"), "sheet", [&](pugi::xml_node s) {
            const std::string name = attr(s, "name").as_string();
            names.push_back(name);
            const auto rel = rels.find(attr(s, "id").as_string());
            // A sheet without its part ends the read, whereas absent comments, table and drawing
            // parts are passed over.
            if (rel == rels.end() || !pkg_.has(rel->second.target))
                throw PackageError("シート「" + name + "」の部品がありません");
            sheet(name, rel->second);
        });
        each(child(wb, "definedNames"), "definedName", [&](pugi::xml_node n) {
            std::string where = "名前「" + std::string(attr(n, "name").as_string()) + "」";
            // With sheets A and B, a localSheetId of 1 labels the name as belonging to B. A name
            // with no scope, or one past the list, is labelled by its name alone.
            if (const auto scope = attr(n, "localSheetId"); scope && scope.as_uint() < names.size())
                where = sheet_where(names[scope.as_uint()]) + "の" + where;
            pending_.push_back({where, "", "数式", n.text().as_string()});
        });
        // Formula faults therefore come after all attribute faults, in the order the formulas were
        // queued.
        for (const auto& f : pending_) formula(f);
        // The move is spelled out because a member, unlike a local variable, would be copied on
        // return.
        return std::move(out_);
    }

private:
    void sheet(const std::string& name, const Relationship& rel) {
        const auto doc = pkg_.xml(rel.target);
        // Called for every kind of sheet, before the kinds part ways. The node lives only as long
        // as doc, so the callback must not keep it.
        if (also_) also_(name, rel, doc.document_element());
        const auto rels = pkg_.relationships(rel.target);
        if (rel.type == "chartsheet") {
            SheetFacts& facts = out_.sheets[name];
            facts.chart_sheet = true;
            facts.charts = charts(rels);
        }
        const pugi::xml_node ws = child(doc, "worksheet");
        // Chart sheets leave here with only their chart facts, and a sheet of any other kind gets
        // no entry at all.
        if (rel.type != "worksheet" || !ws) return;
        const std::string where = sheet_where(name);
        SheetFacts& facts = out_.sheets[name];
        facts.charts = charts(rels);
        // Stays null when nothing is asked of this sheet; then only cells that hold an error keep
        // their result.
        const std::set<std::string>* asked = nullptr;
        if (asked_)
            if (const auto cells = asked_->find(name); cells != asked_->end()) asked = &cells->second;

        // Only the first cell of a shared formula carries the text. If B2 has A2*2 with si 0 and
        // B3 has only si 0, B3 is given A2*2 as well, without shifting the reference. The check of
        // brackets, quotes and table names does not depend on that shift, but the text kept in
        // results is the first cell's too.
        std::map<std::string, std::string> shared;  // si -> text of its first cell
        each(child(ws, "sheetData"), "row", [&](pugi::xml_node row) {
            each(row, "c", [&](pugi::xml_node c) {
                const pugi::xml_node f = child(c, "f");
                if (!f) return;
                std::string text = f.text().as_string();
                if (std::string_view(attr(f, "t").as_string()) == "shared") {
                    const std::string si = attr(f, "si").as_string();
                    if (text.empty()) {
                        text = shared[si];
                    } else {
                        shared.emplace(si, text);
                    }
                }
                // Also passes over a shared cell whose si has no text yet.
                if (text.empty()) return;
                const std::string ref = cell_ref(attr(c, "r").as_string());
                const std::string_view type = attr(c, "t").as_string();
                // The result copies the text, so it has to be stored before the text is moved into
                // the queue below.
                if (type == "e" || (asked && asked->contains(ref)))
                    facts.results[ref] = {text, std::string(type), child(c, "v").text().as_string()};
                pending_.push_back({where, "セル " + ref, "数式", std::move(text)});
            });
        });
        each(child(ws, "dataValidations"), "dataValidation", [&](pugi::xml_node v) {
            const std::string item = "範囲 " + std::string(attr(v, "sqref").as_string());
            check_attr(v, "type", kValidationTypes, Invariant::validation_operator, where, item, "入力規則", "種類");
            check_attr(v, "operator", kValidationOperators, Invariant::validation_operator, where, item, "入力規則",
                       "演算子");
            check_attr(v, "errorStyle", kErrorStyles, Invariant::validation_operator, where, item, "入力規則",
                       "エラー表示");
            // The second formula is present only for some validations, so each is queued only if
            // found.
            for (const char* part : {"formula1", "formula2"})
                if (const auto f = child(v, part))
                    pending_.push_back({where, item, "入力規則の数式", f.text().as_string()});
        });
        // A sheet can have several of these elements directly under its root, and each rule can
        // carry more than one formula; all are queued under the range of their element.
        each(ws, "conditionalFormatting", [&](pugi::xml_node cf) {
            const std::string item = "範囲 " + std::string(attr(cf, "sqref").as_string());
            each(cf, "cfRule", [&](pugi::xml_node rule) {
                check_attr(rule, "type", kFormatTypes, Invariant::format_operator, where, item, "条件付き書式", "種類");
                check_attr(rule, "operator", kFormatOperators, Invariant::format_operator, where, item, "条件付き書式",
                           "演算子");
                each(rule, "formula", [&](pugi::xml_node f) {
                    pending_.push_back({where, item, "条件付き書式の数式", f.text().as_string()});
                });
            });
        });
        autofilter(child(ws, "autoFilter"), where);
        header_footer(ws, rels, facts);

        // Tables are found only through the sheets that hold them, so tables_ is complete only
        // after the last sheet.
        for (const auto& [id, r] : rels) {
            if (r.type == "comments" && pkg_.has(r.target)) comments(r.target, facts);
            if (r.type == "table" && pkg_.has(r.target)) table(r.target);
        }
    }

    // The charts in the drawing of a sheet with these relationships.
    int charts(const std::map<std::string, Relationship>& rels) const {
        // Follows two steps, from the sheet to its drawings and from each drawing to its charts,
        // and adds one for each chart whose part exists. A drawing with two chart relationships,
        // one of them without its part, counts 1.
        int n = 0;
        for (const auto& [id, r] : rels)
            if (r.type == "drawing" && pkg_.has(r.target))
                for (const auto& [chart_id, c] : pkg_.relationships(r.target))
                    n += c.type == "chart" && pkg_.has(c.target);
        return n;
    }

    template <std::size_t N>
    void check_attr(pugi::xml_node node, std::string_view name, const std::array<const char*, N>& valid,
                    Invariant invariant, const std::string& where, const std::string& item, const char* subject,
                    const char* label) {
        // A missing attribute is no fault, because the format then applies its default or needs
        // none.
        const auto a = attr(node, name);
        if (a && !one_of(valid, a.as_string()))
            out_.faults.push_back(
                {invariant, where, item, subject, std::string(label) + "「" + a.as_string() + "」は無効"});
    }

    // Serves both a sheet's own filter and a table's, with the label telling which. An empty node
    // means there is no filter.
    void autofilter(pugi::xml_node filter, const std::string& where) {
        if (!filter) return;
        const std::string item = "範囲 " + std::string(attr(filter, "ref").as_string());
        each(filter, "filterColumn", [&](pugi::xml_node column) {
            each(child(column, "customFilters"), "customFilter", [&](pugi::xml_node f) {
                check_attr(f, "operator", kFilterOperators, Invariant::filter_operator, where, item, "オートフィルター",
                           "条件");
            });
        });
    }

    void header_footer(pugi::xml_node ws, const std::map<std::string, Relationship>& rels, SheetFacts& facts) {
        for (pugi::xml_node h = child(ws, "headerFooter").first_child(); h; h = h.next_sibling()) {
            const std::string_view text = h.text().as_string();
            // Codes are read in pairs, so the bound leaves room for the second character. In
            // "&L&G" the pairs are &L and &G, and a picture is found; in "&&G" the first pair is a
            // plain ampersand and the G that follows is ordinary text.
            for (std::size_t i = 0; i + 1 < text.size(); ++i) {
                if (text[i] != '&') continue;
                if (text[i + 1] == 'G') facts.header_picture = true;
                ++i;  // "&&" is a plain ampersand
            }
        }
        // Looks at the picture files, apart from the codes above: header_picture says the text
        // asks for a picture, header_media that the files for it are there.
        const auto drawing = rels.find(attr(child(ws, "legacyDrawingHF"), "id").as_string());
        if (drawing == rels.end() || !pkg_.has(drawing->second.target)) return;
        bool pictures = false, all_there = true;
        for (const auto& [id, r] : pkg_.relationships(drawing->second.target)) {
            if (r.type != "image") continue;
            pictures = true;
            all_there = all_there && pkg_.has(r.target);
        }
        // Without any image all_there is still true, so pictures is needed as well. One absent
        // image out of several makes the result false.
        facts.header_media = pictures && all_there;
    }

    void comments(const std::string& part, SheetFacts& facts) {
        const auto doc = pkg_.xml(part);
        const pugi::xml_node root = child(doc, "comments");
        std::vector<std::string> authors;
        each(child(root, "authors"), "author", [&](pugi::xml_node a) { authors.push_back(a.text().as_string()); });
        each(child(root, "commentList"), "comment", [&](pugi::xml_node c) {
            // The id is a position in the authors list; one past its end gives an empty author.
            const unsigned id = attr(c, "authorId").as_uint();
            facts.comment_authors[cell_ref(attr(c, "ref").as_string())] = id < authors.size() ? authors[id] : "";
        });
    }

    void table(const std::string& part) {
        const auto doc = pkg_.xml(part);
        const pugi::xml_node t = child(doc, "table");
        Table table{lower(attr(t, "name").as_string()), lower(attr(t, "displayName").as_string()), {}};
        const std::string where = "テーブル「" + std::string(attr(t, "displayName").as_string()) + "」";
        each(child(t, "tableColumns"), "tableColumn", [&](pugi::xml_node c) {
            // The unescaped name appears in the labels, and its lower-case form goes into the list
            // that formula searches.
            const std::string name = unescape_text(attr(c, "name").as_string());
            table.columns.push_back(lower(name));
            if (const auto f = child(c, "calculatedColumnFormula"))
                pending_.push_back({where, "列「" + name + "」", "数式", f.text().as_string()});
            if (const auto f = child(c, "totalsRowFormula"))
                pending_.push_back({where, "列「" + name + "」", "集計行の数式", f.text().as_string()});
        });
        autofilter(child(t, "autoFilter"), where);
        // Moved only once its columns are complete, since nothing touches the table afterwards.
        tables_.push_back(std::move(table));
    }

    // Reports at most one fault for a formula. The text's own form is checked first, and table
    // references are looked at only when that holds.
    void formula(const PendingFormula& f) {
        auto fault = [&](std::string what) {
            out_.faults.push_back({Invariant::formula, f.where, f.item, f.subject, std::move(what)});
        };
        switch (formula_fault(f.text)) {
            case FormulaFault::none:
                break;
            case FormulaFault::parenthesis:
                return fault("かっこの対応が崩れる");
            case FormulaFault::bracket:
                return fault("角かっこの対応が崩れる");
            case FormulaFault::brace:
                return fault("波かっこの対応が崩れる");
            case FormulaFault::quote:
                return fault("引用符が閉じない");
            case FormulaFault::foreign:
                return fault("Excel にない演算子「~」が入る");
        }
        for (const auto& ref : table_refs(f.text)) {
            const std::string table = lower(ref.table);
            // These point into tables_, which no longer grows once the queue is being checked;
            // adding a table during the check could leave them dangling.
            std::vector<const Table*> candidates;
            // A reference that names no table, as a formula inside a table may have, takes every
            // table as a candidate, because the formula's own table is not known here.
            for (const auto& t : tables_)
                if (table.empty() || t.name == table || t.display == table) candidates.push_back(&t);
            if (!table.empty() && candidates.empty()) return fault("テーブル「" + ref.table + "」への参照が壊れる");
            for (const auto& column : ref.columns) {
                const std::string name = lower(column);
                // One candidate with the column is enough. With a table Sales of columns Item and
                // Qty, Sales[QTY] is found as "qty", while Sales[Cost] is a fault that quotes Cost
                // as the formula spells it.
                const bool found = std::any_of(candidates.begin(), candidates.end(), [&](const Table* t) {
                    return std::find(t->columns.begin(), t->columns.end(), name) != t->columns.end();
                });
                if (!found) return fault("テーブル列「" + column + "」への参照が壊れる");
            }
        }
    }

    const Package& pkg_;
    const SheetReader& also_;
    const ResultsAsked* asked_;
    WorkbookFacts out_;
    std::vector<Table> tables_;
    // Filled in reading order by the sheets, their tables and, last, the defined names.
    std::vector<PendingFormula> pending_;
};

}  // namespace

WorkbookFacts read_facts(const Package& package, const SheetReader& also, const ResultsAsked* asked) {
    // The Reader is a temporary that ends with this statement, so the references it holds stay
    // valid throughout.
    return Reader(package, also, asked).read();
}

bool read_only_recommended(pugi::xml_node workbook) {
    // False when the element or the attribute is missing.
    return attr(child(workbook, "fileSharing"), "readOnlyRecommended").as_bool();
}

}  // namespace orvalde::save_check

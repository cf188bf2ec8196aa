/*
 * Takes stock of what a workbook package holds, for the whole book and for each sheet, and turns
 * the differences between two such stocks into findings. The constructor of InventoryReader reads
 * the workbook part, the styles and the sheet list; add_sheet then adds what one sheet's part and
 * its related parts contain, and take hands the result over, so it comes last. read_inventory runs
 * these steps for a whole package. inventory_losses compares two results, reporting what shrank or
 * changed but not what was gained, while sheet_differences compares the lists of sheet names.
 */
#include "excel/save_check/inventory.hpp"

#include "excel/save_check/table_settings.hpp"
#include "excel/save_check/xls_facts.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>
#include <string_view>

namespace orvalde::save_check {

namespace {

// The engine rebuilds every pivot table it saves, with its own labels and
// layout ("Row Labels" becomes "Category", values move): none stays as it was.
constexpr const char* kPivotTables = "ピボットテーブル";

int count_children(pugi::xml_node node, std::string_view name) {
    int n = 0;
    each(node, name, [&](pugi::xml_node) { ++n; });
    return n;
}

// Pictures and shapes (text boxes among them) of a drawing part, in groups too.
void count_drawing(pugi::xml_node node, Counts& counts) {
    // Goes down only into the containers named below. Of an AlternateContent it enters Choice and
    // not Fallback, so an object stored in both forms counts once: an sp in Choice with a pic in
    // Fallback adds one shape and no picture.
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        const std::string_view name = local(c.name());
        if (name == "pic") {
            ++counts["図"];
        } else if (name == "sp") {
            ++counts["図形"];
        } else if (name == "grpSp" || name == "twoCellAnchor" || name == "oneCellAnchor" || name == "absoluteAnchor" ||
                   name == "wsDr" || name == "AlternateContent" || name == "Choice") {
            count_drawing(c, counts);
        }
    }
}

// What a chart shows that the engine's save may drop or change: the kinds
// of its plots (it merged a pie into a doughnut), error bars, drop lines,
// up/down bars, trendlines, and titles taken from cells.
const std::map<std::string_view, const char*> kKinds = {
    {"barChart", "棒グラフ"},          {"bar3DChart", "3-D 棒グラフ"},
    {"lineChart", "折れ線グラフ"},     {"line3DChart", "3-D 折れ線グラフ"},
    {"pieChart", "円グラフ"},          {"pie3DChart", "3-D 円グラフ"},
    {"ofPieChart", "補助円グラフ"},    {"doughnutChart", "ドーナツグラフ"},
    {"areaChart", "面グラフ"},         {"area3DChart", "3-D 面グラフ"},
    {"scatterChart", "散布図"},        {"radarChart", "レーダーチャート"},
    {"bubbleChart", "バブルチャート"}, {"stockChart", "株価チャート"},
    {"surfaceChart", "等高線グラフ"},  {"surface3DChart", "3-D 等高線グラフ"}};
const std::map<std::string_view, const char*> kParts = {{"errBars", "グラフの誤差範囲"},
                                                        {"dropLines", "グラフの降下線"},
                                                        {"upDownBars", "グラフのローソク"},
                                                        {"trendline", "グラフの近似曲線"}};
// Kept apart from kParts because the element's name alone does not decide it: count_chart also has
// to look inside the title.
constexpr const char* kLinkedTitles = "セルにリンクしたグラフのタイトル";

// Compares by label, the key used in Counts. It searches the same maps that count_chart uses, so a
// kind added to either map is also left out by compare when a chart is lost.
bool chart_content(const std::string& kind) {
    const auto named_as = [&](const auto& names) {
        return std::any_of(names.begin(), names.end(), [&](const auto& n) { return kind == n.second; });
    };
    return kind == kLinkedTitles || named_as(kKinds) || named_as(kParts);
}

// Visits elements at every depth, so a combined chart counts under each of its plot kinds, and the
// titles of axes are looked at as well as the chart's own.
void count_chart(pugi::xml_node node, Counts& counts) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        const std::string_view name = local(c.name());
        if (const auto kind = kKinds.find(name); kind != kKinds.end()) ++counts[kind->second];
        if (const auto part = kParts.find(name); part != kParts.end()) ++counts[part->second];
        // A title typed by hand holds rich text under tx; only one taken from a cell has strRef
        // there.
        if (name == "title" && child(child(c, "tx"), "strRef")) ++counts[kLinkedTitles];
        count_chart(c, counts);
    }
}

// Form controls (buttons, check boxes, ...) of a legacy drawing; comments'
// boxes are drawn there too and are not counted. A part that is no
// well-formed XML counts nothing: the check only compares what it can read.
void count_form_controls(const Package& pkg, const std::string& part, Counts& counts) {
    const auto text = pkg.read(part);
    if (!text) return;
    pugi::xml_document doc;
    if (!doc.load_buffer(text->data(), text->size())) return;
    // Matched by local name, as the prefix bound to the VML namespace may differ between files.
    for (const auto& shape : doc.select_nodes("//*[local-name()='shape']")) {
        const pugi::xml_node data = child(shape.node(), "ClientData");
        const std::string_view type = attr(data, "ObjectType").as_string();
        // A shape without ClientData gives an empty type, which differs from "Note" too; testing
        // data keeps such plain shapes out of the count.
        if (data && type != "Note") ++counts["フォームのコントロール"];
    }
}

// Fills the entries that the caller picked for this sheet; tables is shared by the whole workbook
// and keyed by table name. Counts gathered from related parts are added up, so reading a sheet
// twice would double them.
void count_sheet(const Package& pkg, const Relationship& sheet, pugi::xml_node root, const CellStyles& styles,
                 Counts& counts, SheetCells& cells, std::string& dimension, std::string& protection,
                 std::map<std::string, std::pair<std::string, std::string>>& tables) {
    protection = protection_terms(child(root, "sheetProtection"));
    read_sheet_cells(root, styles, cells);
    dimension = attr(child(root, "dimension"), "ref").as_string();
    for (const auto& [id, r] : pkg.relationships(sheet.target)) {
        // A relationship whose part is absent from the package counts nothing, so content whose
        // part was dropped shows as lost even if the relationship stayed.
        if (!pkg.has(r.target)) continue;
        if (r.type == "pivotTable") ++counts[kPivotTables];
        if (r.type == "vmlDrawing") count_form_controls(pkg, r.target, counts);
        if (r.type == "comments" && pkg.has(r.target))
            if (const int n = count_children(child(child(pkg.xml(r.target), "comments"), "commentList"), "comment"))
                counts["コメント"] += n;
        if (r.type == "table") {
            for (const auto& [table_id, t] : pkg.relationships(r.target))
                if (t.type == "queryTable" && pkg.has(t.target)) ++counts["クエリテーブル"];
            // The document owns the nodes, so it needs a name here: table is used over several
            // statements. Where a count is finished within one expression, a temporary document is
            // enough.
            const auto doc = pkg.xml(r.target);
            const pugi::xml_node table = child(doc, "table");
            // The table's range and its column names in order, such as "A1:C5|Name|Qty|Total".
            // inventory_losses compares the settings of two tables only when these strings are
            // equal.
            std::string shape = attr(table, "ref").as_string();
            each(child(table, "tableColumns"), "tableColumn",
                 [&](pugi::xml_node c) { shape.append("|").append(attr(c, "name").as_string()); });
            tables[attr(table, "name").as_string()] = {std::move(shape), table_settings(table)};
        }
        if (r.type == "drawing") {
            count_drawing(pkg.xml(r.target).document_element(), counts);
            for (const auto& [chart_id, c] : pkg.relationships(r.target))
                if (c.type == "chart" && pkg.has(c.target)) {
                    ++counts["グラフ"];
                    count_chart(pkg.xml(c.target).document_element(), counts);
                }
        }
    }
    if (const int n = count_children(child(root, "oleObjects"), "oleObject")) counts["埋め込みオブジェクト"] += n;
    if (const int n = count_children(child(root, "controls"), "control")) counts["ActiveX コントロール"] += n;
    // One sheet may have several conditionalFormatting blocks, each with its own rules: blocks of
    // 2 and 1 rules give 3.
    int rules = 0;
    each(root, "conditionalFormatting", [&](pugi::xml_node cf) { rules += count_children(cf, "cfRule"); });
    if (rules) counts["条件付き書式のルール"] = rules;
    if (const int n = count_children(child(root, "dataValidations"), "dataValidation")) counts["入力規則"] = n;
    if (const int n = count_children(child(root, "protectedRanges"), "protectedRange")) counts["保護された範囲"] = n;
    if (const int n = count_children(child(root, "hyperlinks"), "hyperlink")) counts["ハイパーリンク"] = n;
    // A flag rather than a number: 1 whether the sort belongs to the sheet, to its filter or to
    // both.
    if (child(root, "sortState") || child(child(root, "autoFilter"), "sortState")) counts["並べ替えの設定"] = 1;
}

// Expects after to be less than before. With 5 before and 3 after, the text says that 2 of 5 are
// lost; with none left, it says only that the kind is lost.
std::string finding_text(const std::string& where, const std::string& kind, int before, int after) {
    if (after == 0) return where + "の" + kind + "（失われる）";
    return where + "の" + kind + "（" + std::to_string(before) + " 個のうち " + std::to_string(before - after) +
           " 個が失われる）";
}

void compare(const std::string& where, const Counts& before, const Counts& after, std::vector<Finding>& out) {
    // A chart lost is named alone, not what it showed.
    const auto count_of = [](const Counts& counts, const char* kind) {
        const auto c = counts.find(kind);
        return c == counts.end() ? 0 : c->second;
    };
    // If 2 charts become 1, only the chart count is reported, not the plots and trendlines that
    // went with it. If the number of charts stays the same, a pie that disappeared is reported by
    // its own kind.
    const bool charts_lost = count_of(after, "グラフ") < count_of(before, "グラフ");
    // Runs over the kinds present before, so a kind that is new afterwards is passed over, and one
    // absent afterwards counts as 0.
    for (const auto& [kind, n] : before) {
        if (charts_lost && chart_content(kind)) continue;
        // Reported whenever there was one before, whatever the count is now, because an equal
        // number does not mean they are unchanged.
        if (kind == kPivotTables) {
            std::string text = where;
            text.append("の").append(kind).append("（作り直されて見出しや配置が変わる）");
            out.push_back({Invariant::lost_content, std::move(text)});
            continue;
        }
        const auto now = after.find(kind);
        const int m = now == after.end() ? 0 : now->second;
        if (m < n) out.push_back({Invariant::lost_content, finding_text(where, kind, n, m)});
    }
}

}  // namespace

struct InventoryReader::Impl {
    // Held by reference: the package has to outlive the reader.
    const Package& pkg;
    CellStyles styles;
    // The sheets whose part is present, in workbook order, for read_inventory to go through.
    std::vector<std::pair<std::string, Relationship>> sheets;
    Inventory out;
};

InventoryReader::InventoryReader(const Package& pkg) : impl_(std::make_unique<Impl>(Impl{pkg, {}, {}, {}})) {
    Inventory& out = impl_->out;
    const std::string workbook_part = pkg.workbook_part();
    const auto doc = pkg.xml(workbook_part);
    const pugi::xml_node wb = child(doc, "workbook");
    if (!wb) throw PackageError(workbook_part + " がブックではありません");
    const auto rels = pkg.relationships(workbook_part);
    impl_->styles = read_cell_styles(pkg);
    // Needs the styles read just above. cell_losses gets these defaults of both workbooks along
    // with the cells.
    out.cell_defaults = {impl_->styles.font_of(0), impl_->styles.alignment_of(0)};
    each(child(wb, "sheets"), "sheet", [&](pugi::xml_node s) {
        const std::string name = attr(s, "name").as_string();
        // Recorded before the part is looked for, because localSheetId below is an index into the
        // full list. Leaving out a sheet without a part would shift the names of all sheets after
        // it.
        out.sheet_names.push_back(name);
        const auto rel = rels.find(attr(s, "id").as_string());
        if (rel == rels.end() || !pkg.has(rel->second.target)) return;
        out.types[name] = rel->second.type;
        impl_->sheets.emplace_back(name, rel->second);
    });
    for (const auto& [id, r] : rels) {
        if (!pkg.has(r.target)) continue;
        if (r.type == "externalLink") ++out.workbook["外部参照"];
        if (r.type == "connections") ++out.workbook["データ接続"];
        if (r.type == "xmlMaps") ++out.workbook["XML マップ"];
    }
    out.workbook_protection = protection_terms(child(wb, "workbookProtection"));
    if (const int n = count_children(child(wb, "customWorkbookViews"), "customWorkbookView"))
        out.workbook["ユーザー設定のビュー"] = n;
    // Has to follow the loop over the sheets, which fills sheet_names. Names without a scope, or
    // with an index past the last sheet, are left out.
    each(child(wb, "definedNames"), "definedName", [&](pugi::xml_node n) {
        const std::string_view name = attr(n, "name").as_string();
        const auto scope = attr(n, "localSheetId");
        if (!scope || scope.as_uint() >= out.sheet_names.size()) return;
        // Creates the sheet's entry if needed; add_sheet later adds to the same entry instead of
        // replacing it.
        Counts& counts = out.sheets[out.sheet_names[scope.as_uint()]];
        if (name == "_xlnm.Print_Area") ++counts["印刷範囲"];
        if (name == "_xlnm.Print_Titles") ++counts["印刷タイトル"];
    });
}

// Defined here, where Impl is complete, since destroying the pointer to it needs the full type.
InventoryReader::~InventoryReader() = default;

// Call once per sheet. The parameters are those of SheetReader, so a part already parsed for
// read_facts can be counted without parsing it again. Each map gets an entry even if the sheet has
// nothing to count, which lets inventory_losses tell an empty sheet from a missing one.
void InventoryReader::add_sheet(const std::string& name, const Relationship& part, pugi::xml_node root) {
    Inventory& out = impl_->out;
    count_sheet(impl_->pkg, part, root, impl_->styles, out.sheets[name], out.cells[name], out.dimensions[name],
                out.sheet_protections[name], out.tables);
}

// Moves the inventory out, so the reader has nothing useful to give after this.
Inventory InventoryReader::take() { return std::move(impl_->out); }

Inventory read_inventory(const Package& pkg) {
    InventoryReader reader(pkg);
    // The temporary document lives until add_sheet returns, which is as long as its root is
    // needed.
    for (const auto& [name, rel] : reader.impl_->sheets)
        reader.add_sheet(name, rel, pkg.xml(rel.target).document_element());
    return reader.take();
}

std::vector<std::string> sheet_names(const Source& workbook) {
    // Only a path can be recognised as .xls; a workbook given as bytes is opened as a package.
    const bool xls =
        std::holds_alternative<std::filesystem::path>(workbook) && is_xls(std::get<std::filesystem::path>(workbook));
    if (xls) return sheet_names(read_xls_facts(workbook, false));
    const Package pkg = std::holds_alternative<std::string_view>(workbook)
                            ? Package::open_bytes(std::get<std::string_view>(workbook))
                            : Package::open_file(std::get<std::filesystem::path>(workbook));
    const auto doc = pkg.xml(pkg.workbook_part());
    std::vector<std::string> names;
    each(child(child(doc, "workbook"), "sheets"), "sheet",
         [&](pugi::xml_node s) { names.push_back(attr(s, "name").as_string()); });
    return names;
}

// Brings a protection element into one comparable form, so that two spellings of the same settings
// give equal strings. With sheet="true", formatCells="1" and password="ab12" the result is
// "password=AB12 sheet=1 ": the default is dropped and the terms are sorted by name. Empty means
// nothing is protected.
std::string protection_terms(pugi::xml_node protection) {
    // The defaults of the file format: a sheet's protection locks formatting,
    // inserting, deleting, sorting, filtering and pivot tables unless it says
    // otherwise.
    static const std::map<std::string_view, std::string_view> kDefaults = {
        {"lockStructure", "0"}, {"lockWindows", "0"},   {"lockRevision", "0"},       {"sheet", "0"},
        {"objects", "0"},       {"scenarios", "0"},     {"formatCells", "1"},        {"formatColumns", "1"},
        {"formatRows", "1"},    {"insertColumns", "1"}, {"insertRows", "1"},         {"insertHyperlinks", "1"},
        {"deleteColumns", "1"}, {"deleteRows", "1"},    {"selectLockedCells", "0"},  {"sort", "1"},
        {"autoFilter", "1"},    {"pivotTables", "1"},   {"selectUnlockedCells", "0"}};
    std::map<std::string, std::string> terms;
    for (pugi::xml_attribute a = protection.first_attribute(); a; a = a.next_attribute()) {
        const std::string_view name = local(a.name());
        std::string value = a.value();
        if (value == "true") value = "1";
        if (value == "false") value = "0";
        // These older password hashes are hexadecimal, where case has no meaning. Other values,
        // such as a Base64 hash, keep their case because it matters there.
        if (name == "password" || name == "workbookPassword" || name == "revisionsPassword")
            for (char& c : value) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Attributes that are not in the table have no known default and are always kept, so a
        // changed hash or salt shows as a difference.
        const auto d = kDefaults.find(name);
        if (d != kDefaults.end() && value == d->second) continue;
        terms.emplace(name, std::move(value));
    }
    // What is not locked needs no password.
    if (!terms.contains("lockStructure") && !terms.contains("lockWindows") && !terms.contains("lockRevision") &&
        !terms.contains("sheet"))
        return {};
    std::string out;
    for (const auto& [name, value] : terms) out.append(name).append("=").append(value).append(" ");
    return out;
}

namespace {

// Protection that was absent before cannot be lost, so protection added by the save gives no
// finding.
void protection(const std::string& where, const std::string& before, const std::string& after,
                std::vector<Finding>& out) {
    if (before.empty() || before == after) return;
    out.push_back({Invariant::lost_content, where + (after.empty() ? "（失われる）" : "（設定が変わる）")});
}

}  // namespace

std::vector<Finding> inventory_losses(const Inventory& before, const Inventory& after) {
    std::vector<Finding> out;
    compare("ブック全体", before.workbook, after.workbook, out);
    protection("ブック全体のブックの保護", before.workbook_protection, after.workbook_protection, out);
    for (const auto& [name, table] : before.tables) {
        const auto now = after.tables.find(name);
        // Settings are compared only for a table still there under its name with the same range
        // and columns; one that was resized, renamed or removed is passed over.
        if (table.second.empty() || now == after.tables.end() || now->second.first != table.first ||
            now->second.second == table.second)
            continue;
        out.push_back({Invariant::lost_content, "テーブル「" + name + "」のスタイルと集計行の設定（失われる）"});
    }
    for (const auto& name : before.sheet_names) {
        const auto was = before.sheets.find(name);
        const auto now = after.sheets.find(name);
        // A sheet that is gone gets no findings for its contents; sheet_differences is what names
        // missing sheets.
        if (now == after.sheets.end()) continue;
        const std::string where = "シート「" + name + "」";
        const auto type_before = before.types.find(name);
        const auto type_after = after.types.find(name);
        if (type_before != before.types.end() && type_after != after.types.end() &&
            type_before->second != type_after->second) {
            out.push_back({Invariant::sheets,
                           where + "（" +
                               (type_before->second == "chartsheet" ? std::string("グラフシートが普通のシートになる")
                                                                    : "シートの種類が変わる") +
                               "）"});
        }
        if (was != before.sheets.end()) compare(where, was->second, now->second, out);
        if (const auto p = before.sheet_protections.find(name); p != before.sheet_protections.end()) {
            const auto q = after.sheet_protections.find(name);
            protection(where + "のシートの保護", p->second, q == after.sheet_protections.end() ? "" : q->second, out);
        }
        // Only on a sheet whose used area stayed: where a macro inserted or
        // deleted rows, cells have moved.
        const auto area = [&](const Inventory& i) {
            // An unrecorded area comes back empty. The test for empty below is needed because two
            // unrecorded areas would otherwise look equal and let the cells be compared.
            const auto d = i.dimensions.find(name);
            return d == i.dimensions.end() ? std::string() : d->second;
        };
        const auto cells_before = before.cells.find(name);
        const auto cells_after = after.cells.find(name);
        if (cells_before != before.cells.end() && cells_after != after.cells.end() && !area(before).empty() &&
            area(before) == area(after))
            cell_losses(name, cells_before->second, cells_after->second, before.cell_defaults, after.cell_defaults,
                        out);
    }
    return out;
}

std::vector<Finding> sheet_differences(const std::vector<std::string>& expected,
                                       const std::vector<std::string>& found) {
    // The order counts here too, so the same names in another order go on to the checks below.
    if (expected == found) return {};
    std::vector<Finding> out;
    // The sets serve only for lookup; missing and extra are filled from the lists, which keeps the
    // findings in sheet order.
    const std::set<std::string> in_expected(expected.begin(), expected.end());
    const std::set<std::string> in_found(found.begin(), found.end());
    std::vector<std::string> missing, extra;
    for (const auto& s : expected)
        if (!in_found.contains(s)) missing.push_back(s);
    for (const auto& s : found)
        if (!in_expected.contains(s)) extra.push_back(s);
    // One name gone and one new at the same place: a rename.
    if (missing.size() == 1 && extra.size() == 1 && expected.size() == found.size()) {
        out.push_back({Invariant::sheets, "シート「" + missing[0] + "」（名前が「" + extra[0] + "」になる）"});
        return out;
    }
    // Two sheets renamed at once cannot be paired, so they appear as two lost and two added.
    for (const auto& s : missing) out.push_back({Invariant::sheets, "シート「" + s + "」（失われる）"});
    for (const auto& s : extra) out.push_back({Invariant::sheets, "シート「" + s + "」（増える）"});
    // No name is missing or new, yet the lists differ, so the order is reported.
    if (out.empty()) out.push_back({Invariant::sheets, "シートの順序（変わる）"});
    return out;
}

}  // namespace orvalde::save_check

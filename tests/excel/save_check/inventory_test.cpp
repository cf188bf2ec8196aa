// What the program cannot put back (pictures, controls, print areas,
// protection, links, ...) must be in the saved workbook as often as in the
// original; sheets as the engine held them.
#include "excel/save_check/inventory.hpp"
#include "excel/save_check/save_check.hpp"
#include "tests/support/package_fixture.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <regex>

namespace orvalde::save_check {
namespace {

using orvalde::testing::edit_part;
using orvalde::testing::read_file;
using orvalde::testing::replace_once;
using orvalde::testing::TempDir;
using orvalde::testing::write_file;

// Sheet1: a picture, a button, a hyperlink, a chart, a print area and print
// titles, protection; Sheet2: data, A3 as a percentage in ＭＳ Ｐゴシック, B1
// empty in ＭＳ 明朝.
std::filesystem::path write_rich_workbook(const std::filesystem::path& folder) {
    // The sample workbook is written here only for the picture.png that lies beside it; the path
    // of the sample itself is not kept.
    const auto picture = orvalde::testing::write_sample_workbook(folder, "sample.xlsx").parent_path() / "picture.png";
    const auto path = folder / "rich.xlsx";
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    lxw_worksheet* data = workbook_add_worksheet(wb, nullptr);
    lxw_format* percent = workbook_add_format(wb);
    format_set_num_format(percent, "0.0%");
    format_set_font_name(percent, "ＭＳ Ｐゴシック");
    // Writes 1, 2 and 3 to A1:A3, and only the third row (r == 2) gets the percent format. A1 and
    // A2 are left without a style attribute, so they show the default font, and in_new_format can
    // give them one.
    for (lxw_row_t r = 0; r < 3; ++r) worksheet_write_number(data, r, 0, r + 1, r == 2 ? percent : nullptr);
    lxw_format* mincho = workbook_add_format(wb);
    format_set_font_name(mincho, "ＭＳ 明朝");
    // libxlsxwriter skips a blank cell that has no format, so the format is what puts B1 into the
    // file. The cell then has a font but no value, which the case "font of empty cells only"
    // needs.
    worksheet_write_blank(data, 0, 1, mincho);
    // Picture and chart share one drawing part, drawing1.xml, while the button goes to a VML part
    // of its own. A case can therefore cut one of the three and leave the other two in place.
    worksheet_insert_image(ws, 2, 2, picture.c_str());
    worksheet_insert_button(ws, 8, 2, nullptr);
    // This also writes the link text into A1, the one cell with content on Sheet1. That is why the
    // case "default font replaced" names Sheet1's A1 as well as cells of Sheet2.
    worksheet_write_url(ws, 0, 0, "https://example.com/", nullptr);
    lxw_chart* chart = workbook_add_chart(wb, LXW_CHART_BAR);
    // The chart has no categories, and its values come from the other sheet. The chart cases edit
    // its XML in xl/charts/chart1.xml.
    chart_add_series(chart, nullptr, "=Sheet2!$A$1:$A$3");
    worksheet_insert_chart(ws, 12, 2, chart);
    // Rows and columns count from zero, so this is A1:F21. The print area and the repeated first
    // row are both stored as defined names in xl/workbook.xml, not in the sheet, and the print
    // case erases them there.
    worksheet_print_area(ws, 0, 0, 20, 5);
    worksheet_repeat_rows(ws, 0, 0);
    // Without a password and options the sheet gets the library's default protection. The
    // protection cases rewrite that one sheetProtection element.
    worksheet_protect(ws, nullptr, nullptr);
    // The file is only written at this point, so an error in the calls above can surface here.
    // Throwing stops the fixture before a test compares copies of a book that was not written.
    if (workbook_close(wb) != LXW_NO_ERROR) throw std::runtime_error("cannot write " + path.string());
    return path;
}

using Edit = std::function<void(const std::filesystem::path&)>;

// Builds an edit that removes every match of a regular expression from one part of the package. In
// this syntax a dot does not match a line break, so a pattern that spans lines needs (.|\n), as in
// the button case.
Edit erase(std::string part, std::string pattern) {
    // The closure owns both strings, because an edit is built in the table of cases and run much
    // later by check.
    return [part = std::move(part), pattern = std::move(pattern)](const std::filesystem::path& p) {
        edit_part(p, part, [&](std::string& xml) {
            const std::string was = xml;
            xml = std::regex_replace(xml, std::regex(pattern), "");
            // An edit that changes nothing must fail loudly. Otherwise a pattern that no longer
            // fits the written XML would leave the file as it was, and a case that expects no
            // findings would pass without testing anything.
            if (xml == was) throw std::runtime_error(part + " has no " + pattern);
        });
    };
}

// Like erase, but puts text in place of every match. The search text is a regular expression too,
// so literal parentheses must be escaped, as in the LOG\(-1\) case.
Edit replace_all(std::string part, std::string from, std::string to) {
    return [=](const std::filesystem::path& p) {
        edit_part(p, part, [&](std::string& xml) {
            const std::string was = xml;
            xml = std::regex_replace(xml, std::regex(from), to);
            // Text that is replaced by itself counts as no change as well and throws.
            if (xml == was) throw std::runtime_error(part + " has no " + from);
        });
    };
}

// Counts the places where the text begins, moving on by one character after each hit, so
// overlapping hits count too: "aa" is found twice in "aaa". The callers pass tag openings, which
// cannot overlap.
std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Gives `cell` of Sheet2 a new cell format with this font (a new one, when
// given) and alignment.
Edit in_new_format(std::string cell, std::string font, std::string alignment) {
    // Works in two steps that share the index of the new format: the first appends font and format
    // to the styles and sets the index, the second writes it into the cell. An empty font keeps
    // font 0, and an empty alignment adds none.
    return [=](const std::filesystem::path& p) {
        std::size_t format = 0;
        edit_part(p, "xl/styles.xml", [&](std::string& xml) {
            // Font ids count from zero, so the number of fonts before the insertion is the id of
            // the one appended below. Searching for "<font>" and "<font " separately keeps the
            // enclosing "<fonts" element out of the count.
            const std::size_t fonts = count_of(xml, "<font>") + count_of(xml, "<font ");
            // A cell's style index counts only the entries of cellXfs, so those that stand
            // earlier, in cellStyleXfs, are taken off. With five in all and one before cellXfs the
            // result is 4, the index of the entry appended next.
            format = count_of(xml, "<xf ") - count_of(xml.substr(0, xml.find("<cellXfs")), "<xf ");
            if (!font.empty()) replace_once(xml, "</fonts>", font + "</fonts>");
            replace_once(xml, "</cellXfs>",
                         "<xf numFmtId=\"0\" fontId=\"" + std::to_string(font.empty() ? 0 : fonts) + "\">" + alignment +
                             "</xf></cellXfs>");
        });
        // Must come after the styles edit, which sets the index. The cell must not have an s
        // attribute yet, or it would end up with two; A1 and A2 qualify, A3 does not. The closing
        // quote after the cell name keeps A1 from matching A10.
        edit_part(p, "xl/worksheets/sheet2.xml", [&](std::string& xml) {
            replace_once(xml, "<c r=\"" + cell + "\"", "<c r=\"" + cell + "\" s=\"" + std::to_string(format) + "\"");
        });
    };
}

// The anchor is plain text, not a regular expression, and stays in place behind the inserted text.
// Naming a closing tag as the anchor therefore appends to the end of that element.
Edit insert_before(std::string part, std::string anchor, std::string text) {
    return [=](const std::filesystem::path& p) {
        edit_part(p, part, [&](std::string& xml) { replace_once(xml, anchor, text + anchor); });
    };
}

// Holds one rich workbook per test and compares pairs of edited copies of it; the book itself is
// never changed.
class InventoryTest : public ::testing::Test {
protected:
    // Edits to the original reach both files, because the saved copy is made from the edited
    // original. Edits to the saved file stand for what a save changed, so an empty second list
    // means a save that kept every byte.
    std::vector<Finding> check(const std::vector<Edit>& to_original, const std::vector<Edit>& to_saved) {
        const auto original = dir_ / "original.xlsx";
        const auto saved = dir_ / "saved.xlsx";
        // One test calls check many times in the same folder, so the copy must replace the
        // previous case's file. This also starts each case from the unedited book.
        std::filesystem::copy_file(book_, original, std::filesystem::copy_options::overwrite_existing);
        for (const auto& e : to_original) e(original);
        // Has to stand between the two loops: any earlier, and the saved file would lack the
        // original's edits, which would then be reported as lost.
        write_file(saved, read_file(original));
        for (const auto& e : to_saved) e(saved);
        // Kept in a named variable because the string_view passed on does not own the bytes, which
        // must live until check_save returns.
        const std::string bytes = read_file(original);
        return check_save(std::string_view(bytes), saved);
    }

    TempDir dir_{"inventory"};
    // Must be declared after dir_, since members are initialised in order of declaration and this
    // one writes into that folder.
    std::filesystem::path book_ = write_rich_workbook(dir_.path());
};

// Each case compares the whole description, so it checks the order of the findings and the absence
// of further ones as well as the wording. An empty text means that the change must not be
// reported.
TEST_F(InventoryTest, WhatTheSaveDropsIsNamed) {
    // Sheet parts are numbered in the order the sheets were added: sheet1.xml has the objects and
    // the protection, sheet2.xml the data.
    const char* sheet = "xl/worksheets/sheet1.xml";
    const char* workbook = "xl/workbook.xml";
    // The external link case adds its relationship here and points it at the existing styles.xml,
    // so the relationship's type alone marks it as a link. The pivot table case does the same in
    // the sheet's own relationships.
    const char* rels = "xl/_rels/workbook.xml.rels";
    const struct {
        const char* name;
        std::vector<Edit> to_original, to_saved;
        const char* findings;
    } cases[] = {
        {"nothing dropped", {}, {}, ""},
        {"picture",
         {},
         {erase("xl/drawings/drawing1.xml", "<xdr:pic>.*</xdr:pic>")},
         "シート「Sheet1」の図（失われる）"},
        {"chart",
         {},
         {erase("xl/drawings/_rels/drawing1.xml.rels", "<Relationship [^>]*/charts/[^>]*/>")},
         "シート「Sheet1」のグラフ（失われる）"},
        {"a chart's kind, error bars and title from a cell",
         {insert_before("xl/charts/chart1.xml", "<c:val>",
                        "<c:errBars><c:errDir val=\"y\"/><c:errBarType val=\"both\"/><c:errValType "
                        "val=\"fixedVal\"/><c:val val=\"1\"/></c:errBars>"),
          insert_before("xl/charts/chart1.xml", "<c:plotArea>",
                        "<c:title><c:tx><c:strRef><c:f>Sheet2!$A$1</c:f></c:strRef></c:tx></c:title>")},
         {replace_all("xl/charts/chart1.xml", "c:barChart>", "c:lineChart>"),
          erase("xl/charts/chart1.xml", "<c:errBars>.*</c:errBars>"),
          erase("xl/charts/chart1.xml", "<c:title>.*</c:title>")},
         "シート「Sheet1」のグラフの誤差範囲（失われる）、シート「Sheet1」のセルにリンクしたグラフのタイトル（失われる）、"
         "シート「Sheet1」の棒グラフ（失われる）"},
        {"button",
         {},
         {erase("xl/drawings/vmlDrawing1.vml", "<v:shape [^>]*>(.|\n)*</v:shape>")},
         "シート「Sheet1」のフォームのコントロール（失われる）"},
        {"hyperlink",
         {},
         {erase(sheet, "<hyperlinks>.*</hyperlinks>")},
         "シート「Sheet1」のハイパーリンク（失われる）"},
        {"protection", {}, {erase(sheet, "<sheetProtection[^>]*/>")}, "シート「Sheet1」のシートの保護（失われる）"},
        // Protection counts by what it says, not by its element.
        {"protection written with other words for the same",
         {},
         {replace_all(sheet, "<sheetProtection[^>]*/>",
                      "<sheetProtection sheet=\"true\" objects=\"true\" scenarios=\"true\" formatCells=\"true\"/>")},
         ""},
        {"protection that locks nothing",
         {},
         {replace_all(sheet, "<sheetProtection[^>]*/>", "<sheetProtection sheet=\"false\" objects=\"1\"/>")},
         "シート「Sheet1」のシートの保護（失われる）"},
        {"protection with a setting lost",
         {},
         {replace_all(sheet, "<sheetProtection[^>]*/>", "<sheetProtection sheet=\"1\" scenarios=\"1\"/>")},
         "シート「Sheet1」のシートの保護（設定が変わる）"},
        {"workbook protection's password lost",
         {insert_before(workbook, "<bookViews>",
                        "<workbookProtection workbookPassword=\"CC3D\" lockStructure=\"1\"/>")},
         {replace_all(workbook, "<workbookProtection[^>]*/>", "<workbookProtection lockStructure=\"true\"/>")},
         "ブック全体のブックの保護（設定が変わる）"},
        {"workbook protection's password in small letters",
         {insert_before(workbook, "<bookViews>",
                        "<workbookProtection workbookPassword=\"CC3D\" lockStructure=\"1\"/>")},
         {replace_all(workbook, "CC3D", "cc3d")},
         ""},
        {"print area and titles",
         {},
         {erase(workbook, "<definedName name=\"_xlnm.Print_(Area|Titles)\"[^<]*</definedName>")},
         "シート「Sheet1」の印刷タイトル（失われる）、シート「Sheet1」の印刷範囲（失われる）"},
        {"pivot table, even one that is there after the save",
         {insert_before("xl/worksheets/_rels/sheet1.xml.rels", "</Relationships>",
                        "<Relationship Id=\"rIdP\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                        "relationships/pivotTable\" Target=\"../styles.xml\"/>")},
         {},
         "シート「Sheet1」のピボットテーブル（作り直されて見出しや配置が変わる）"},
        {"workbook protection",
         {insert_before(workbook, "<bookViews>", "<workbookProtection lockStructure=\"1\"/>")},
         {erase(workbook, "<workbookProtection[^>]*/>")},
         "ブック全体のブックの保護（失われる）"},
        {"external link's part",
         {insert_before(rels, "</Relationships>",
                        "<Relationship Id=\"rIdX\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                        "relationships/externalLink\" Target=\"styles.xml\"/>")},
         {erase(rels, "<Relationship Id=\"rIdX\"[^>]*/>")},
         "ブック全体の外部参照（失われる）"},
        {"one of two protected ranges",
         {insert_before(sheet, "<pageMargins",
                        "<protectedRanges><protectedRange sqref=\"A1\" name=\"a\"/>"
                        "<protectedRange sqref=\"B1\" name=\"b\"/></protectedRanges>")},
         {erase(sheet, "<protectedRange sqref=\"B1\" name=\"b\"/>")},
         "シート「Sheet1」の保護された範囲（2 個のうち 1 個が失われる）"},
        {"formula in the engine's own notation",
         {insert_before("xl/worksheets/sheet2.xml", "</sheetData>",
                        "<row r=\"9\"><c r=\"A9\"><f>RANK(A1,(A1,A2,A3),1)</f><v>1</v></c></row>")},
         {[](const std::filesystem::path& p) {
             // Uses the plain text replacement, since as a regular expression the parentheses
             // would form a group and match only the text within them.
             edit_part(p, "xl/worksheets/sheet2.xml",
                       [](std::string& xml) { replace_once(xml, "(A1,A2,A3)", "(A1~A2~A3)"); });
         }},
         "シート「Sheet2」のセル A9 の数式（Excel にない演算子「~」が入る）"},
        {"an error result stored as the engine's own",
         {insert_before("xl/worksheets/sheet2.xml", "</sheetData>",
                        "<row r=\"9\"><c r=\"A9\" t=\"e\"><f>LOG(-1)</f><v>#NUM!</v></c></row>")},
         {replace_all("xl/worksheets/sheet2.xml", "#NUM!", "#VALUE!")},
         "シート「Sheet2」のセル A9 の計算結果（表計算エンジンでは Excel と違う値になる）"},
        {"an error result of a formula a macro changed",
         {insert_before("xl/worksheets/sheet2.xml", "</sheetData>",
                        "<row r=\"9\"><c r=\"A9\" t=\"e\"><f>LOG(-1)</f><v>#NUM!</v></c></row>")},
         {replace_all("xl/worksheets/sheet2.xml", "<f>LOG\\(-1\\)</f><v>#NUM!", "<f>1/0</f><v>#DIV/0!")},
         ""},
        {"number format reset",
         {},
         {[](const std::filesystem::path& p) {
             // Without its s attribute A3 falls back to format 0. That loses the percentage and
             // the font together, hence two findings. The pattern accepts any index, so the case
             // does not depend on how the library numbers its formats.
             edit_part(p, "xl/worksheets/sheet2.xml", [](std::string& xml) {
                 xml = std::regex_replace(xml, std::regex("r=\"A3\" s=\"[0-9]+\""), "r=\"A3\"");
             });
         }},
         "シート「Sheet2」のセル A3 の表示形式（標準に戻る）、"
         "シート「Sheet2」のセル A3 のフォント（「ＭＳ Ｐゴシック」が「Calibri」に置き換わる）"},
        {"font replaced",
         {},
         {replace_all("xl/styles.xml", "ＭＳ Ｐゴシック", "Noto Sans CJK SC")},
         "シート「Sheet2」のセル A3 のフォント（「ＭＳ Ｐゴシック」が「Noto Sans CJK SC」に置き換わる）"},
        {"font written under its other name", {}, {replace_all("xl/styles.xml", "ＭＳ Ｐゴシック", "MS PGothic")}, ""},
        {"font of empty cells only", {}, {replace_all("xl/styles.xml", "ＭＳ 明朝", "Noto Serif CJK JP")}, ""},
        {"a cell in the default font given the engine's own, the name still in the file",
         {},
         {in_new_format("A1", "<font><name val=\"Noto Sans CJK SC\"/></font>", "")},
         "シート「Sheet2」のセル A1 のフォント（「Calibri」が「Noto Sans CJK SC」に置き換わる）"},
        {"alignment replaced",
         {in_new_format("A2", "", "<alignment horizontal=\"centerContinuous\" vertical=\"justify\"/>")},
         {replace_all("xl/styles.xml", "horizontal=\"centerContinuous\" vertical=\"justify\"",
                      "horizontal=\"center\" vertical=\"bottom\" wrapText=\"false\"")},
         "シート「Sheet2」のセル A2 の配置（変わる）"},
        {"a text that breaks into lines made to wrap",
         {},
         {in_new_format("A2", "", "<alignment wrapText=\"1\"/>")},
         ""},
        {"a rotated text's general alignment written as the engine's own",
         {in_new_format("A2", "", "<alignment textRotation=\"90\"/>")},
         {replace_all("xl/styles.xml", "<alignment textRotation=\"90\"/>",
                      "<alignment horizontal=\"right\" textRotation=\"90\"/>")},
         ""},
        {"a font without a name given one",
         {in_new_format("A2", "<font><sz val=\"9\"/></font>", "")},
         {replace_all("xl/styles.xml", "<font><sz val=\"9\"/></font>", "<font><name val=\"DejaVu Sans\"/></font>")},
         ""},
        {"alignment written with other words for the same",
         {in_new_format("A2", "", "<alignment horizontal=\"distributed\" indent=\"1\"/>")},
         {replace_all("xl/styles.xml", "horizontal=\"distributed\" indent=\"1\"",
                      "horizontal=\"distributed\" vertical=\"bottom\" indent=\"1\" wrapText=\"true\"")},
         ""},
        {"inline text the engine does not read",
         {insert_before("xl/worksheets/sheet2.xml", "</sheetData>",
                        "<row r=\"9\"><c r=\"A9\" t=\"inlineStr\"><v>文字</v></c></row>")},
         {erase("xl/worksheets/sheet2.xml", "<row r=\"9\">.*</row>")},
         "シート「Sheet2」のセル A9 の文字列（失われる）"},
        {"what-if data table",
         {insert_before("xl/worksheets/sheet2.xml", "</sheetData>",
                        "<row r=\"9\"><c r=\"B9\"><f t=\"dataTable\" ref=\"B9:B9\" dt2D=\"0\" dtr=\"0\" "
                        "r1=\"A1\"/><v>10</v></c></row>")},
         {replace_all("xl/worksheets/sheet2.xml", "<c r=\"B9\">.*</c>",
                      "<c r=\"B9\" t=\"str\"><f>TABLE(B$1,$A$1,$A9)</f><v></v></c>")},
         "シート「Sheet2」のWhat-If 分析のデータテーブル（TABLE 関数の数式になり計算結果が失われる）"},
        {"default font replaced",
         {},
         {replace_all("xl/styles.xml", "Calibri", "Liberation Sans")},
         "シート「Sheet1」のセル A1 のフォント（「Calibri」が「Liberation Sans」に置き換わる）、"
         "シート「Sheet2」のセル A1, A2 のフォント（「Calibri」が「Liberation Sans」に置き換わる）"},
        // A sheet of the same name is compared; whether sheets are gone is
        // for the engine's own list to say.
        {"sheet renamed",
         {},
         {[](const std::filesystem::path& p) {
             // The quotes limit the match to the sheet's name attribute; defined names refer to it
             // as Sheet1! and do not match. With no sheet of that name left in the saved book,
             // none of Sheet1's objects is reported as lost.
             edit_part(p, "xl/workbook.xml",
                       [](std::string& xml) { replace_once(xml, "\"Sheet1\"", "\"Sheet1 -1\""); });
         }},
         ""},
    };
    for (const auto& c : cases) {
        // Adds the case's name to a failure message, as all cases share the one EXPECT line below.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(check(c.to_original, c.to_saved)), c.findings);
    }
}

// Needs no files, only two lists of names. A changed name in a list of the same length is one
// renaming, not a loss and a gain; missing or extra names are reported one by one; the same names
// in another order give a single finding about the order.
TEST(SheetDifferences, NameWhatChanged) {
    using V = std::vector<std::string>;
    const struct {
        // The sides are not interchangeable: a name only in the first list is lost, one only in
        // the second is added.
        V expected, found;
        const char* findings;
    } cases[] = {
        {{"a", "b"}, {"a", "b"}, ""},
        {{"sheet1", "Sheet2"}, {"sheet1 -1", "Sheet2"}, "シート「sheet1」（名前が「sheet1 -1」になる）"},
        {{"a", "空1", "空2"}, {"a"}, "シート「空1」（失われる）、シート「空2」（失われる）"},
        {{"a"}, {"a", "Sheet1"}, "シート「Sheet1」（増える）"},
        {{"a", "b"}, {"b", "a"}, "シートの順序（変わる）"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(sheet_differences(c.expected, c.found)), c.findings);
}

}  // namespace
}  // namespace orvalde::save_check

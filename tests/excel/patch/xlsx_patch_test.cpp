/*
 * Checks that patch_xlsx writes cells into the bytes of an .xlsx package and leaves its other
 * parts alone. write_book makes a small workbook with libxlsxwriter, a test may then edit single
 * XML parts of it, and the file's bytes go to the patcher. The resulting package is opened again,
 * with read_sheet parsing a worksheet so that cells can be looked up by reference, while parts
 * that had no reason to change are compared as text. Further tests cover number formats, emptied
 * cells, refusals and the spelling of cell references.
 */
#include "excel/patch/xlsx_patch.hpp"

#include "tests/support/package_fixture.hpp"
#include "tests/support/temp_dir.hpp"
#include "text/package.hpp"

#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <xlsxwriter.h>

#include <stdexcept>

namespace orvalde::patch {
namespace {

using orvalde::testing::TempDir;
using Kind = CellWrite::Kind;
using Formula = CellWrite::Formula;

// libxlsxwriter reports failure by return value. Throwing ends the test at once, before it goes on
// with a book that lacks a cell.
void check(lxw_error e) {
    if (e != LXW_NO_ERROR) throw std::runtime_error(lxw_strerror(e));
}

// データ: A1 1, A2 売上 (a shared text), A3 =A1*2, A4 TRUE, B5 7 in bold;
// Other: A1 5.
std::filesystem::path write_book(const std::filesystem::path& path) {
    // The workbook owns its formats and sheets, and the file is written only by workbook_close,
    // which also frees them all. The path can be read from then on and not earlier.
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_format* bold = workbook_add_format(wb);
    format_set_bold(bold);
    lxw_worksheet* data = workbook_add_worksheet(wb, "データ");
    check(worksheet_write_number(data, 0, 0, 1, nullptr));
    check(worksheet_write_string(data, 1, 0, "売上", nullptr));
    // The result is passed along with the formula because libxlsxwriter does not calculate: with
    // A1 at 1, A1*2 is 2.
    check(worksheet_write_formula_num(data, 2, 0, "=A1*2", nullptr, 2));
    check(worksheet_write_boolean(data, 3, 0, 1, nullptr));
    check(worksheet_write_number(data, 4, 1, 7, bold));
    check(worksheet_write_number(workbook_add_worksheet(wb, "Other"), 0, 0, 5, nullptr));
    check(workbook_close(wb));
    return path;
}

// text is the formula as the part stores it, without a leading equals sign, and matters with
// Formula::set.
CellWrite number(std::uint32_t row, std::uint32_t column, std::string value, Formula formula = Formula::none,
                 std::string text = {}) {
    return {row, column, Kind::number, std::move(value), formula, std::move(text)};
}

// Keeps the package's bytes beside the parsed sheet, so a test can open further parts of the same
// result. Nodes from cell point into sheet and are valid as long as this object lives.
struct Read {
    std::string package;
    pugi::xml_document sheet;
    pugi::xml_node cell(const std::string& ref) const {
        // A reference that is not there gives an empty node, which tests as false and whose values
        // read as "". So EXPECT_FALSE on a cell means that the element is absent.
        return sheet.document_element().child("sheetData").find_node([&](pugi::xml_node n) {
            return std::string_view(n.name()) == "c" && ref == n.attribute("r").value();
        });
    }
};

std::unique_ptr<Read> read_sheet(std::string bytes, const std::string& part = "xl/worksheets/sheet1.xml") {
    // An xml_document cannot be copied, so the object lives on the heap and its owner is handed
    // out.
    auto read = std::make_unique<Read>();
    read->package = std::move(bytes);
    const auto package = package::Package::open_bytes(read->package);
    const auto xml = package.read(part).value();
    EXPECT_TRUE(read->sheet.load_string(xml.c_str()));
    return read;
}

TEST(XlsxPatch, WritesTheCellsAndKeepsEveryOtherPartAsItWas) {
    TempDir dir;
    const auto file = write_book(dir.path() / "book.xlsx");
    const std::string original = orvalde::testing::read_file(file);
    // One write for each way a cell can change: a number replaced, a text that needs escaping, a
    // result under a kept formula, a new formula in a row that exists, a boolean, a styled cell,
    // and an error with its formula in a new row.
    const auto result = patch_xlsx(original, {{"データ",
                                               {number(0, 0, "10"),
                                                {1, 0, Kind::text, " 新しい_x0041_ <&>", Formula::none, {}},
                                                number(2, 0, "20", Formula::kept),
                                                number(1, 1, "11", Formula::set, "A1+1"),
                                                number(3, 0, "0"),
                                                number(4, 1, "8"),
                                                {9, 2, Kind::error, "#N/A", Formula::set, "NA()"}}}});
    ASSERT_TRUE(result.package) << result.why_not;
    const auto read = read_sheet(*result.package);

    EXPECT_STREQ(read->cell("A1").child_value("v"), "10");
    // A cell without a type attribute is a number, so a leftover type would make a reader take 10
    // for something else.
    EXPECT_FALSE(read->cell("A1").attribute("t"));
    // The text goes into the cell itself, which lets the shared text table stay as it was; the
    // comparison of parts further down includes that table.
    EXPECT_STREQ(read->cell("A2").attribute("t").value(), "inlineStr");
    const pugi::xml_node text = read->cell("A2").child("is").child("t");
    // In this format _x0041_ inside a text stands for the letter A. The underscore that starts it
    // is therefore written as _x005F_, or the cell would read 新しいA.
    EXPECT_STREQ(text.child_value(), " 新しい_x005F_x0041_ <&>");
    // Without this attribute the space at the start of the text could be lost on reading.
    EXPECT_STREQ(text.attribute("xml:space").value(), "preserve");
    EXPECT_STREQ(read->cell("A3").child_value("f"), "A1*2");
    EXPECT_STREQ(read->cell("A3").child_value("v"), "20");
    EXPECT_STREQ(read->cell("B2").child_value("f"), "A1+1");
    // The write is Kind::number with value 0, yet the cell held TRUE: it keeps its type, and 0
    // then reads as FALSE.
    EXPECT_STREQ(read->cell("A4").attribute("t").value(), "b") << "a boolean stays one";
    EXPECT_STREQ(read->cell("A4").child_value("v"), "0");
    EXPECT_TRUE(read->cell("B5").attribute("s")) << "a cell keeps its style";
    EXPECT_STREQ(read->cell("C10").attribute("t").value(), "e");
    EXPECT_STREQ(read->cell("C10").child_value("v"), "#N/A");
    // C10 lies beyond B5, the furthest cell of the book, so the stored range has to grow with it.
    EXPECT_STREQ(read->sheet.document_element().child("dimension").attribute("ref").value(), "A1:C10");
    // Cells in their rows, rows in order.
    std::string order;
    // Collects the references in document order, not sorted, so a cell put into the wrong row or
    // before its left neighbour shows in the string.
    for (pugi::xml_node row : read->sheet.document_element().child("sheetData").children("row"))
        for (pugi::xml_node c : row.children("c")) order += std::string(c.attribute("r").value()) + " ";
    EXPECT_EQ(order, "A1 A2 B2 A3 A4 B5 C10 ");

    const auto before = package::Package::open_bytes(original);
    const auto after = package::Package::open_bytes(*result.package);
    // No part may be added or dropped, and of the existing ones just the sheet and workbook.xml
    // may differ.
    EXPECT_EQ(after.part_names(), before.part_names());
    for (const auto& part : before.part_names()) {
        if (part == "xl/worksheets/sheet1.xml" || part == "xl/workbook.xml") continue;
        EXPECT_EQ(after.read(part), before.read(part)) << part;
    }
    pugi::xml_document workbook;
    ASSERT_TRUE(workbook.load_string(after.read("xl/workbook.xml")->c_str()));
    // Excel calculates everything on opening with this set, so results stored for formulas that
    // depend on the written cells do not linger.
    EXPECT_STREQ(workbook.document_element().child("calcPr").attribute("fullCalcOnLoad").value(), "1");
}

TEST(XlsxPatch, WritingTheValuesItHoldsGivesTheFileBackByteForByte) {
    TempDir dir;
    const auto file = write_book(dir.path() / "book.xlsx");
    // Empty elements as some writers write them, with an end tag.
    orvalde::testing::edit_part(file, "xl/worksheets/sheet1.xml", [](std::string& xml) {
        // An XML writer commonly shortens an empty element to one tag, so this fails if the part
        // is put through one without need.
        orvalde::testing::replace_once(xml, "</worksheet>",
                                       "<headerFooter><oddHeader></oddHeader></headerFooter></worksheet>");
    });
    const std::string original = orvalde::testing::read_file(file);
    // A1 holds 1 and B5 holds 7 already. Giving the same values again must not touch the sheet's
    // text, not even its spelling.
    const auto result = patch_xlsx(original, {{"データ", {number(0, 0, "1"), number(4, 1, "7")}}});
    ASSERT_TRUE(result.package) << result.why_not;
    const auto before = package::Package::open_bytes(original);
    const auto after = package::Package::open_bytes(*result.package);
    // Every part is compared, the sheet that was written to included.
    for (const auto& part : before.part_names()) EXPECT_EQ(after.read(part), before.read(part)) << part;
}

TEST(XlsxPatch, EmptiedCellsGoUnlessStyledAndLeaveTheCalculationChain) {
    TempDir dir;
    const auto file = write_book(dir.path() / "book.xlsx");
    // An entry without an i attribute takes the sheet of the entry before it, so B9 belongs to
    // sheet 1 through A3. The A1 entry is on sheet 2.
    orvalde::testing::add_part(file, "xl/calcChain.xml",
                               R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                               "\n"
                               R"(<calcChain xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
                               R"(<c r="A3" i="1"/><c r="B9"/><c r="A1" i="2"/></calcChain>)");
    // The workbook has to name the chain as a related part, since libxlsxwriter did not write one.
    orvalde::testing::edit_part(file, "xl/_rels/workbook.xml.rels", [](std::string& rels) {
        orvalde::testing::replace_once(
            rels, "</Relationships>",
            R"(<Relationship Id="rId99" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain" Target="calcChain.xml"/></Relationships>)");
    });
    // A1 has no style and disappears as an element. B5 is bold, so it stays as an empty cell to
    // carry that look. A3 gets a plain number, which takes its formula away.
    const auto result = patch_xlsx(orvalde::testing::read_file(file), {{"データ",
                                                                        {{0, 0, Kind::empty, "", Formula::none, {}},
                                                                         {4, 1, Kind::empty, "", Formula::none, {}},
                                                                         number(2, 0, "5")}}});
    ASSERT_TRUE(result.package) << result.why_not;
    const auto read = read_sheet(*result.package);
    EXPECT_FALSE(read->cell("A1"));
    ASSERT_TRUE(read->cell("B5"));
    EXPECT_FALSE(read->cell("B5").first_child());
    EXPECT_FALSE(read->cell("A3").child("f"));
    const auto chain = package::Package::open_bytes(read->package).read("xl/calcChain.xml");
    // With A3 gone, B9 must state i="1" itself, or it would have lost its sheet. The entry for A1
    // stays although A1 of データ was emptied, because it speaks of the other sheet.
    EXPECT_NE(chain->find(R"(<c r="B9" i="1"/><c r="A1" i="2"/></calcChain>)"), std::string::npos) << *chain;
    EXPECT_EQ(chain->find("A3"), std::string::npos);
}

TEST(XlsxPatch, ACellGivenANumberFormatGetsACopyOfItsCellFormatWithIt) {
    TempDir dir;
    const auto file = write_book(dir.path() / "book.xlsx");
    const std::string original = orvalde::testing::read_file(file);
    // The same value for all cells; what varies is the place and the format code, whose text is
    // kept as the file stores it.
    auto dated = [](std::uint32_t row, std::uint32_t column, std::string code) {
        CellWrite write = number(row, column, "46390.5");
        write.number_format = std::move(code);
        return write;
    };
    // B5 starts out bold and the other cells plain. C1 and D1 ask for the same code, C2 for
    // another, and A1 for General, which the plain look already has.
    const auto result = patch_xlsx(
        original,
        {{"データ",
          {dated(4, 1, "yyyy\\-mm\\-dd hh:mm:ss"), dated(0, 2, "yyyy\\-mm\\-dd hh:mm:ss"),
           dated(0, 3, "yyyy\\-mm\\-dd hh:mm:ss"), dated(1, 2, R"([$-411]ggge"年")"), dated(0, 0, "General")}}});
    ASSERT_TRUE(result.package) << result.why_not;
    const auto read = read_sheet(*result.package);
    const auto after = package::Package::open_bytes(*result.package);
    pugi::xml_document styles;
    ASSERT_TRUE(styles.load_string(after.read("xl/styles.xml")->c_str()));
    const pugi::xml_node root = styles.document_element();
    std::vector<pugi::xml_node> xfs;
    for (pugi::xml_node xf : root.child("cellXfs").children("xf")) xfs.push_back(xf);
    EXPECT_EQ(root.child("cellXfs").attribute("count").as_uint(), xfs.size());
    // A cell's s attribute is an index into cellXfs. Without it as_uint gives 0, the first entry,
    // which is also the default look.
    auto xf_of = [&](const char* ref) { return xfs.at(read->cell(ref).attribute("s").as_uint()); };
    auto code_of = [&](pugi::xml_node xf) {
        // Looks the code up among the workbook's own formats; a built-in format is not listed
        // there and gives an empty string.
        const unsigned id = xf.attribute("numFmtId").as_uint();
        return std::string(root.child("numFmts")
                               .find_child_by_attribute("numFmt", "numFmtId", std::to_string(id).c_str())
                               .attribute("formatCode")
                               .value());
    };
    // Despite its name this is B5's style index in the original book. Using it on the new list
    // below works because existing entries keep their places and copies are added behind them.
    const unsigned bold_font = read_sheet(original)->cell("B5").attribute("s").as_uint();
    EXPECT_EQ(code_of(xf_of("B5")), "yyyy\\-mm\\-dd hh:mm:ss");
    EXPECT_EQ(xf_of("B5").attribute("fontId").as_uint(), xfs.at(bold_font).attribute("fontId").as_uint())
        << "the rest of its look stays";
    // Numbers below 164 belong to built-in formats, so a format of the workbook's own must start
    // there.
    EXPECT_GE(xf_of("B5").attribute("numFmtId").as_uint(), 164U);
    EXPECT_STREQ(xf_of("B5").attribute("applyNumberFormat").value(), "1");
    EXPECT_EQ(code_of(xf_of("C1")), "yyyy\\-mm\\-dd hh:mm:ss");
    EXPECT_EQ(read->cell("C1").attribute("s").as_uint(), read->cell("D1").attribute("s").as_uint())
        << "one copy for one look";
    EXPECT_EQ(code_of(xf_of("C2")), R"([$-411]ggge"年")");
    EXPECT_FALSE(read->cell("A1").attribute("s")) << "General on the plain look is the plain look";
    // The stored count must match the entries really there after codes were added.
    EXPECT_EQ(root.child("numFmts").attribute("count").as_uint(),
              std::distance(root.child("numFmts").children("numFmt").begin(),
                            root.child("numFmts").children("numFmt").end()));

    const auto before = package::Package::open_bytes(original);
    for (const auto& part : before.part_names()) {
        // workbook.xml is not excepted here, so a change of format must reach just the sheet and
        // the styles.
        if (part != "xl/worksheets/sheet1.xml" && part != "xl/styles.xml") {
            EXPECT_EQ(after.read(part), before.read(part)) << part;
        }
    }
}

TEST(XlsxPatch, RefusesWhatItCannotWriteExactly) {
    // edit prepares the sheet's XML before the patch, and an empty function leaves the book as
    // write_book made it.
    struct Case {
        const char* what;
        std::function<void(std::string&)> edit;  // of the sheet's part
        CellWrite write;
    };
    // The union sign ~ and Err:502 are the engine's own and have no place in an .xlsx formula or
    // cell. Extra spaces inside the pageMargins tag would vanish when the part is parsed and
    // written, so the rest of the sheet could not be kept as it was.
    const std::vector<Case> cases = {
        {"a cell of an array formula",
         [](std::string& s) {
             // The array covers A3:A4, and the write goes to A4, which belongs to the array
             // without carrying its formula.
             orvalde::testing::replace_once(s, "<f>A1*2</f>", R"(<f t="array" ref="A3:A4">A1*2</f>)");
         },
         number(3, 0, "9")},
        {"a shared formula's master",
         [](std::string& s) {
             // Other cells of a shared formula refer to the master by si, so replacing the
             // master's formula would leave them without one.
             orvalde::testing::replace_once(s, "<f>A1*2</f>", R"(<f t="shared" ref="A3:A4" si="0">A1*2</f>)");
         },
         number(2, 0, "9", Formula::set, "A1*3")},
        {"a union the format lacks", [](std::string&) {}, number(0, 2, "3", Formula::set, "SUM((A1~A2))")},
        {"an error the format lacks", [](std::string&) {}, {0, 2, Kind::error, "Err:502", Formula::none, {}}},
        {"a part the writer would not give back",
         [](std::string& s) { orvalde::testing::replace_once(s, R"(<pageMargins)", R"(<pageMargins  )"); },
         number(0, 0, "3")},
        {"a row without its place",
         [](std::string& s) { orvalde::testing::replace_once(s, R"(<row r="1")", R"(<row)"); }, number(0, 0, "3")},
    };
    for (const auto& c : cases) {
        // Each case gets its own directory and a fresh book, as the edits would otherwise pile up.
        TempDir dir;
        const auto file = write_book(dir.path() / "book.xlsx");
        orvalde::testing::edit_part(file, "xl/worksheets/sheet1.xml", c.edit);
        const auto result = patch_xlsx(orvalde::testing::read_file(file), {{"データ", {c.write}}});
        EXPECT_FALSE(result.package) << c.what;
        EXPECT_FALSE(result.why_not.empty()) << c.what;
    }
    TempDir dir;
    const auto file = write_book(dir.path() / "book.xlsx");
    EXPECT_FALSE(patch_xlsx(orvalde::testing::read_file(file), {{"なし", {number(0, 0, "1")}}}).package)
        << "a sheet the file does not have";
}

// Rows and columns count from 0 and letters have no zero digit: 25 is Z and 26 is AA. The last
// case is the format's far corner: X, F, D count 24, 6, 4, and 24*676 + 6*26 + 4 = 16384, which is
// column 16383 from 0.
TEST(XlsxPatch, CellReferences) {
    EXPECT_EQ(cell_reference(0, 0), "A1");
    EXPECT_EQ(cell_reference(9, 25), "Z10");
    EXPECT_EQ(cell_reference(0, 26), "AA1");
    EXPECT_EQ(cell_reference(1048575, 16383), "XFD1048576");
}

}  // namespace
}  // namespace orvalde::patch

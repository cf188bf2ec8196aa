/*
 * Breaks a sound workbook in the ways a save could and looks at the kind and wording of the
 * findings that come back. A damage is an Edit, a closure that changes one part of the package at
 * a given path; a case lists its edits, which the fixture applies in order to a fresh copy of the
 * sample. The sample is made once for the suite and held as bytes, so no test can spoil it for
 * another. Comments in far cells and chart sheets come from workbooks that the later tests write
 * with libxlsxwriter.
 */
#include "excel/save_check/save_check.hpp"

#include "tests/support/package_fixture.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <functional>
#include <regex>

namespace orvalde::save_check {
namespace {

using orvalde::testing::edit_part;
using orvalde::testing::remove_part;
using orvalde::testing::replace_once;
using orvalde::testing::TempDir;
using Edit = std::function<void(const std::filesystem::path&)>;

const char* const kSheet1 = "xl/worksheets/sheet1.xml";  // 集計
const char* const kSheet2 = "xl/worksheets/sheet2.xml";  // 別 シート

// The strings are moved into the closure because the tables of cases are built first and run
// later, when the arguments are long gone. The inner lambda may refer to them, as edit_part runs
// it at once.
Edit replace_in(std::string part, std::string from, std::string to) {
    return [part = std::move(part), from = std::move(from), to = std::move(to)](const std::filesystem::path& p) {
        edit_part(p, part, [&](std::string& xml) { replace_once(xml, from, to); });
    };
}

Edit remove(std::string part) {
    return [part = std::move(part)](const std::filesystem::path& p) { remove_part(p, part); };
}

// Erases every match, and does nothing, without an error, if there is none; a case using it relies
// on the expected finding to show that the edit took. With `<comment [^>]*>.*</comment>` the space
// keeps `<comments>` and `<commentList>` out, while the greedy middle runs from the first comment
// to the last one on the line.
Edit erase_matches(std::string part, std::string pattern) {
    return [part = std::move(part), pattern = std::move(pattern)](const std::filesystem::path& p) {
        edit_part(p, part, [&](std::string& xml) { xml = std::regex_replace(xml, std::regex(pattern), ""); });
    };
}

class SaveCheckTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Held by pointer so that the folder and the bytes live from here to TearDownTestSuite,
        // not until the program's static objects are destroyed.
        folder_ = new TempDir("save-check");
        original_ =
            new std::string(orvalde::testing::read_file(orvalde::testing::write_sample_workbook(folder_->path())));
    }
    static void TearDownTestSuite() {
        delete original_;
        delete folder_;
    }

    // The sample as an engine would have saved it after `edits`.
    std::filesystem::path saved(const std::vector<Edit>& edits) {
        // One name for every call: the next call in the same test overwrites the file, so a
        // returned path stands for its save only until then.
        auto path = dir_ / "saved.xlsx";
        orvalde::testing::write_file(path, *original_);
        for (const auto& e : edits) e(path);
        return path;
    }

    static TempDir* folder_;
    static std::string* original_;
    TempDir dir_{"save-check-case"};
};

TempDir* SaveCheckTest::folder_ = nullptr;
std::string* SaveCheckTest::original_ = nullptr;

// One damage that must give exactly one finding. The name only labels a failure in the trace.
struct DamageCase {
    const char* name;
    std::vector<Edit> edits;
    Invariant invariant;
    const char* text;  // the finding, whole
};

TEST_F(SaveCheckTest, ReportsEachDamageNamingWhere) {
    // The strings are as stored in the parts. `&amp;L&amp;G` is the header code &L&G, the left
    // section holding a picture. In `[Price'#]` the apostrophe escapes the #, so the column is
    // Price#; that is why the reference changed to `[Prices'#]` is reported as 「Prices#」, without
    // the escape.
    const DamageCase cases[] = {
        {"cell formula with a parenthesis too many",
         {replace_in(kSheet1, "SUM(B4:B6))</f>", "SUM(B4:B6)))</f>")},
         Invariant::formula,
         "シート「集計」のセル B1 の数式（かっこの対応が崩れる）"},
        {"text left open",
         {replace_in(kSheet1, "\"x(y\"", "\"x(y")},
         Invariant::formula,
         "シート「集計」のセル B1 の数式（引用符が閉じない）"},
        {"table total rewritten as the engine does",
         {replace_in(kSheet1, "SUBTOTAL(109,[Price'#])", "SUBTOTAL(109,[price'#]))")},
         Invariant::formula,
         "シート「集計」のセル C8 の数式（かっこの対応が崩れる）"},
        {"table column reference no longer resolves",
         {replace_in(kSheet1, "SUBTOTAL(109,[Price'#])", "SUBTOTAL(109,[Prices'#])")},
         Invariant::formula,
         "シート「集計」のセル C8 の数式（テーブル列「Prices#」への参照が壊れる）"},
        {"table column formula",
         {replace_in("xl/tables/table1.xml", "Qty]*2<", "Qty]*2)<")},
         Invariant::formula,
         "テーブル「Table1」の列「Double」の数式（かっこの対応が崩れる）"},
        {"defined name",
         {replace_in("xl/workbook.xml", "$B$6<", "$B$6)<")},
         Invariant::formula,
         "名前「Total」の数式（かっこの対応が崩れる）"},
        {"comment author blanked",
         {replace_in("xl/comments1.xml", "<author>山田</author>", "<author> </author>")},
         Invariant::comment_author,
         "シート「集計」のセル A1 のコメントの作成者（空欄になる）"},
        {"comment dropped",
         {erase_matches("xl/comments1.xml", "<comment [^>]*>.*</comment>")},
         Invariant::lost_content,
         "シート「集計」のコメント（失われる）"},
        {"header picture code dropped",
         {replace_in(kSheet1, "&amp;L&amp;G", "&amp;L")},
         Invariant::header_picture,
         "シート「集計」のヘッダー/フッターの画像（失われる）"},
        {"header picture's media deleted",
         {remove("xl/media/image1.png")},
         Invariant::header_picture,
         "シート「集計」のヘッダー/フッターの画像（失われる）"},
        {"header drawing deleted with its reference",
         {erase_matches(kSheet1, "<legacyDrawingHF[^>]*/>"), remove("xl/drawings/vmlDrawing2.vml")},
         Invariant::header_picture,
         "シート「集計」のヘッダー/フッターの画像（失われる）"},
        {"filter condition the engine could not write",
         {replace_in(kSheet2, "operator=\"notEqual\"", "operator=\"**none**\"")},
         Invariant::filter_operator,
         "シート「別 シート」の範囲 A1:B10 のオートフィルター（条件「**none**」は無効）"},
        {"validation operator",
         {replace_in(kSheet1, "operator=\"lessThan\"", "operator=\"**none**\"")},
         Invariant::validation_operator,
         "シート「集計」の範囲 G1:G5 の入力規則（演算子「**none**」は無効）"},
        {"validation type",
         {replace_in(kSheet1, "type=\"whole\"", "type=\"integer\"")},
         Invariant::validation_operator,
         "シート「集計」の範囲 G1:G5 の入力規則（種類「integer」は無効）"},
        {"conditional format operator",
         {replace_in(kSheet1, "operator=\"greaterThan\"", "operator=\"gt\"")},
         Invariant::format_operator,
         "シート「集計」の範囲 H1:H5 の条件付き書式（演算子「gt」は無効）"},
        {"no content types",
         {remove("[Content_Types].xml")},
         Invariant::package,
         "ブック全体（開けないファイルになる: [Content_Types].xml がありません）"},
        {"no workbook part",
         {remove("xl/workbook.xml")},
         Invariant::package,
         "ブック全体（開けないファイルになる: ブックの部品がありません）"},
        {"no sheet part",
         {remove(kSheet2)},
         Invariant::package,
         "ブック全体（開けないファイルになる: シート「別 シート」の部品がありません）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The string_view is spelled out because a std::string converts to a path as readily as to
        // a view, which would leave the call ambiguous between a file name and the bytes
        // themselves.
        const auto findings = check_save(std::string_view(*original_), saved(c.edits));
        // Stops here on any other count: a damage must not set off further findings, and
        // findings[0] below needs one to exist.
        ASSERT_EQ(findings.size(), 1u) << describe(findings);
        EXPECT_EQ(findings[0].invariant, c.invariant);
        EXPECT_EQ(findings[0].text, c.text);
    }
}

TEST_F(SaveCheckTest, BrokenXmlNonZipAndMissingFilesDoNotOpen) {
    // The zip stays readable and only the sheet's XML is cut in half, so the finding has to name
    // the part. The next two saves fail earlier: one is no zip, the other is not there.
    const auto truncated = saved({[](const std::filesystem::path& p) {
        edit_part(p, kSheet1, [](std::string& xml) { xml.resize(xml.size() / 2); });
    }});
    auto findings = check_save(std::string_view(*original_), truncated);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].invariant, Invariant::package);
    EXPECT_NE(findings[0].text.find("xl/worksheets/sheet1.xml の XML が壊れています"), std::string::npos)
        << findings[0].text;

    const auto garbage = dir_ / "garbage.xlsx";
    orvalde::testing::write_file(garbage, "not a zip");
    findings = check_save(std::string_view(*original_), garbage);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].invariant, Invariant::package);
    EXPECT_NE(findings[0].text.find("zip 形式ではありません"), std::string::npos) << findings[0].text;

    // No such file was written in this test's folder; a missing save comes back as a finding, not
    // as an exception.
    findings = check_save(std::string_view(*original_), dir_ / "gone.xlsx");
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_NE(findings[0].text.find("ファイルを読めません"), std::string::npos) << findings[0].text;

    // An original that is no package had nothing sound to keep.
    EXPECT_TRUE(check_save(std::string_view("not a zip"), std::filesystem::path(garbage)).empty());
}

TEST_F(SaveCheckTest, SoundSavesPass) {
    // Each entry is one save that must pass; the first has no edits at all. Column names match
    // whatever their case, and a reference inside a table means the same with or without the
    // table's name. In the last entry the authors are addressed by position: dropping the empty
    // first one moves 山田 from index 1 to 0, so authorId has to change with it.
    const std::vector<std::vector<Edit>> sound = {
        {},
        // What a macro does: change values.
        {replace_in(kSheet2, "<v>9</v>", "<v>42</v>")},
        // What the engine may do without harm: qualify or recase references,
        // rename parts, change attributes it does not understand.
        {replace_in(kSheet1, "SUBTOTAL(109,[Price'#])", "SUBTOTAL(109,Table1[price'#])")},
        {replace_in(kSheet1, "[[#This Row],Qty]*2", "Table1[[#This Row],[Qty]]*2")},
        {replace_in("xl/comments1.xml", "<author></author><author>山田</author>", "<author>山田</author>"),
         replace_in("xl/comments1.xml", "authorId=\"1\"", "authorId=\"0\"")},
    };
    for (std::size_t i = 0; i < sound.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(describe(check_save(std::string_view(*original_), saved(sound[i]))), "");
    }
    // Looked at by itself, the sample has no faults. The other tests rest on this, since what they
    // find must come from their edits.
    EXPECT_TRUE(check_package(std::string_view(*original_)).empty());
}

TEST_F(SaveCheckTest, FaultsTheOriginalHadAreNotTheSaves) {
    // The original already carries broken pieces; a save that keeps them as
    // they were broke nothing, a save that breaks something else did.
    const auto broken_original = dir_ / "broken.xlsx";
    orvalde::testing::write_file(broken_original, *original_);
    const std::vector<Edit> already = {
        replace_in(kSheet1, "SUM(B4:B6))</f>", "SUM(B4:B6)))</f>"),
        replace_in(kSheet2, "operator=\"notEqual\"", "operator=\"**none**\""),
        replace_in("xl/comments1.xml", "<author>山田</author>", "<author></author>"),
        remove("xl/media/image1.png"),
    };
    for (const auto& e : already) e(broken_original);
    const std::string before = orvalde::testing::read_file(broken_original);
    // Four edits but three findings: not each of them shows as a fault when the package is looked
    // at without an original beside it.
    EXPECT_EQ(check_package(std::string_view(before)).size(), 3u) << describe(check_package(std::string_view(before)));

    auto after = dir_ / "after.xlsx";
    orvalde::testing::write_file(after, before);
    // B1 goes from one parenthesis too many to two. The cell was already broken before the save,
    // so nothing is reported for it.
    replace_in(kSheet1, "SUM(B4:B6)))</f>", "SUM(B4:B6))))</f>")(after);  // another fault, same cell
    EXPECT_EQ(describe(check_save(std::string_view(before), after)), "");

    // Made on top of the change to B1. C8 was sound before, so it alone is named.
    replace_in(kSheet1, "SUBTOTAL(109,[Price'#])", "SUBTOTAL(109,[Price'#]))")(after);
    EXPECT_EQ(describe(check_save(std::string_view(before), after)),
              "シート「集計」のセル C8 の数式（かっこの対応が崩れる）");
}

TEST_F(SaveCheckTest, GroupsFindingsOfOnePlace) {
    const auto path = saved({[](const std::filesystem::path& p) {
        edit_part(p, kSheet1, [](std::string& xml) {
            // The pattern hits the same column formula in E4 to E7, and the two totals below add
            // C8 and one more cell. That makes six cells with the same fault on one sheet: the
            // finding names five and counts the rest, 「ほか 1 件」.
            xml = std::regex_replace(xml, std::regex(R"(\[\[#This Row\],Qty\]\*2</f>)"), "[[#This Row],Qty]*2)</f>");
            replace_once(xml, "SUBTOTAL(109,[Price'#])", "SUBTOTAL(109,[Price'#]))");
            replace_once(xml, "SUBTOTAL(109,[Qty])", "SUBTOTAL(109,[Qty]))");
        });
    }});
    const auto findings = check_save(std::string_view(*original_), path);
    ASSERT_EQ(findings.size(), 1u) << describe(findings);
    EXPECT_EQ(findings[0].text, "シート「集計」のセル E4, E5, E6, E7, C8 ほか 1 件 の数式（かっこの対応が崩れる）");
}

TEST_F(SaveCheckTest, OriginalFromAKeptCopyAndMessage) {
    const auto copy = dir_ / "copy.xlsx";
    orvalde::testing::write_file(copy, *original_);
    const auto path = saved({replace_in(kSheet1, "&amp;L&amp;G", "&amp;L"),
                             replace_in(kSheet2, "operator=\"notEqual\"", "operator=\"**none**\"")});
    // Here the original is given as a path, not as bytes. Findings are joined by 「、」, and their
    // order follows neither the edits nor the sheets: the filter on the second sheet comes before
    // the picture on the first.
    EXPECT_EQ(describe(check_save(copy, path)),
              "シート「別 シート」の範囲 A1:B10 のオートフィルター（条件「**none**」は無効）、"
              "シート「集計」のヘッダー/フッターの画像（失われる）");
}

TEST(SaveCheck, CommentsFarDownAndRightAreASaveHazard) {
    struct Case {
        std::vector<std::pair<lxw_row_t, lxw_col_t>> comments;
        const char* hazards;
    };
    // libxlsxwriter counts rows and columns from 0, so {1048575, 16383} is XFD1048576 and {99999,
    // 16383} is XFD100000. A comment has to be far down and far right at once to be a hazard: the
    // last row in column A passes, and so does XFD10000.
    const Case cases[] = {
        {{{0, 0}, {1048575, 16383}},
         "シート「Sheet1」のセル XFD1048576 のコメント（この位置ではエンジンの保存に数分以上かかる）"},
        {{{1048574, 16383}, {99999, 16383}},
         "シート「Sheet1」のセル XFD1048575, XFD100000 のコメント（この位置ではエンジンの保存に数分以上かかる）"},
        // What the engine saves in seconds: the last row, the last column, many near A1.
        {{{1048575, 0}, {0, 16383}, {9999, 16383}}, ""},
        {{}, ""},
    };
    TempDir dir("save-hazards");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const auto path = dir / ("book" + std::to_string(i) + ".xlsx");
        lxw_workbook* wb = workbook_new(path.c_str());
        lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
        for (const auto& [row, col] : cases[i].comments) worksheet_write_comment(ws, row, col, "メモ");
        // Two thousand comments in column B, which no case uses, so they replace none of its
        // cells; they show that a large number near A1 is no hazard in itself.
        for (lxw_row_t r = 0; r < 2000; ++r) worksheet_write_comment(ws, r, 1, "多数");
        // The file is written only now, and the workbook with its sheets is freed; wb and ws must
        // not be used afterwards.
        ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
        EXPECT_EQ(describe(save_hazards(path)), cases[i].hazards);
    }
}

TEST(SaveCheck, ChartSheetThatLosesItsChart) {
    TempDir dir("chart-sheet");
    const auto path = dir / "chart.xlsx";
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_worksheet* data = workbook_add_worksheet(wb, nullptr);
    lxw_chartsheet* sheet = workbook_add_chartsheet(wb, "グラフ1");
    // Gets the default name Sheet2, as the chart sheet before it does not count; the expected
    // finding relies on that name.
    lxw_worksheet* other = workbook_add_worksheet(wb, nullptr);
    for (lxw_row_t r = 0; r < 3; ++r) worksheet_write_number(data, r, 0, r + 1, nullptr);
    // The null entry stands for the chart sheet, whose handle has another type. It comes first, so
    // its chart is the first one made. Each place gets a chart of its own because libxlsxwriter
    // lets a chart be inserted only once.
    for (lxw_worksheet* ws : {static_cast<lxw_worksheet*>(nullptr), other}) {
        lxw_chart* chart = workbook_add_chart(wb, LXW_CHART_BAR);
        chart_add_series(chart, nullptr, "=Sheet1!$A$1:$A$3");
        if (ws) {
            worksheet_insert_chart(ws, 0, 0, chart);
        } else {
            chartsheet_set_chart(sheet, chart);
        }
    }
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
    const std::string original = orvalde::testing::read_file(path);
    EXPECT_EQ(describe(check_save(std::string_view(original), path)), "");

    // A chart lost from a worksheet is named as one lost from a chart sheet.
    const struct {
        const char* drawing_rels;
        const char* findings;
    } cases[] = {
        {"xl/drawings/_rels/drawing1.xml.rels", "シート「グラフ1」のグラフ（失われる）"},  // the chart sheet's
        {"xl/drawings/_rels/drawing2.xml.rels", "シート「Sheet2」のグラフ（失われる）"},   // Sheet2's
    };
    const auto saved = dir / "saved.xlsx";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drawing_rels);
        orvalde::testing::write_file(saved, original);
        // Cuts the link from the drawing to its chart while the chart part itself stays in the
        // package, so looking for the part alone would not show the loss.
        erase_matches(c.drawing_rels, "<Relationship [^>]*/charts/[^>]*/>")(saved);
        EXPECT_EQ(describe(check_save(std::string_view(original), saved)), c.findings);
    }
}

// The names belong to no files: the extension alone decides, in either case, and a bare "xlsx" has
// none.
TEST(SaveCheck, ChecksOnlyXlsxPackages) {
    EXPECT_TRUE(is_checked("a/Book.xlsx"));
    EXPECT_TRUE(is_checked("Book.XLSM"));
    EXPECT_FALSE(is_checked("Book.xls"));
    EXPECT_FALSE(is_checked("Book.ods"));
    EXPECT_FALSE(is_checked("xlsx"));
}

}  // namespace
}  // namespace orvalde::save_check

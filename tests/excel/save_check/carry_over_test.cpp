/*
 * Checks that carry_over puts back into a saved workbook what the engine lost from the original,
 * and that check_save names such losses. No engine runs: a test copies the original's bytes to the
 * saved path and edits its XML parts to look like the engine's output. The usual path is then a
 * finding from check_save, carry_over returning true, no finding left, and carry_over returning
 * false because nothing remains to do. Edits that stand for a macro's own work are mixed in, and
 * those must survive.
 */
#include "excel/save_check/carry_over.hpp"

#include "excel/save_check/kept_original.hpp"
#include "tests/support/package_fixture.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <regex>

namespace orvalde::save_check {
namespace {

using orvalde::testing::edit_part;
using orvalde::testing::read_file;
using orvalde::testing::read_part;
using orvalde::testing::replace_once;
using orvalde::testing::write_file;
using orvalde::testing::write_sample_workbook;

// The pointer itself is const as well, so the name cannot be pointed at another part by accident.
const char* const kWorkbook = "xl/workbook.xml";

// The engine writes a fileSharing element only for a write password.
void engine_drops_file_sharing(const std::filesystem::path& saved, const std::string& instead = "") {
    // An empty instead removes the element, and another text takes its place. The pattern stops at
    // the first >, so it cannot run into the next element, and a workbook without the element is
    // left as it is.
    edit_part(saved, kWorkbook,
              [&](std::string& xml) { xml = std::regex_replace(xml, std::regex("<fileSharing[^>]*/>"), instead); });
}

// googletest builds a new object for each test, so no test sees another's directory or saved file.
class CarryOverTest : public ::testing::Test {
protected:
    // Has to stay the first member: the two below are initialised after it and use its path.
    orvalde::testing::TempDir dir_{"carry-over"};
    // The last argument makes the sample recommend opening read-only. The bytes are kept in
    // memory, so they stay the same whatever a test does to files.
    std::string original_ = read_file(write_sample_workbook(dir_.path(), "original.xlsx", true));
    // Just a path; no file is there until a test writes one.
    std::filesystem::path saved_ = dir_ / "saved.xlsx";
};

TEST_F(CarryOverTest, ReadOnlyRecommendationLostBySaveIsPutBack) {
    write_file(saved_, original_);
    engine_drops_file_sharing(saved_);
    const auto findings = check_save(std::string_view(original_), saved_);
    // Exactly one finding: the cut must not be reported twice or under another heading as well.
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].invariant, Invariant::read_only_flag);
    EXPECT_EQ(findings[0].text, "ブック全体の読み取り専用の推奨（失われる）");

    EXPECT_TRUE(carry_over(std::string_view(original_), saved_));
    EXPECT_EQ(describe(check_save(std::string_view(original_), saved_)), "");
    // The place counts as well as the content. The format fixes the order of the workbook's
    // children, and fileSharing comes right after fileVersion.
    EXPECT_TRUE(std::regex_search(read_part(saved_, kWorkbook),
                                  std::regex(R"(<fileVersion [^>]*/><fileSharing readOnlyRecommended="1"/>)")));
    EXPECT_FALSE(carry_over(std::string_view(original_), saved_));  // nothing left to do
}

TEST_F(CarryOverTest, FlagJoinsAWritePasswordTheEngineKept) {
    write_file(saved_, original_);
    engine_drops_file_sharing(saved_, R"(<fileSharing userName="佐藤" reservationPassword="83AF"/>)");
    // The saved file already has the element, so the flag must join it as an attribute. A second
    // element would break the format, and replacing the first would lose the password.
    EXPECT_TRUE(carry_over(std::string_view(original_), saved_));
    EXPECT_NE(read_part(saved_, kWorkbook)
                  .find(R"(<fileSharing readOnlyRecommended="1" userName="佐藤" reservationPassword="83AF"/>)"),
              std::string::npos);
}

TEST_F(CarryOverTest, LeavesOtherFilesAlone) {
    // Made without the last argument, so this book has no recommendation that could be lost.
    const std::string plain = read_file(write_sample_workbook(dir_.path(), "plain.xlsx"));
    write_file(saved_, plain);
    EXPECT_FALSE(carry_over(std::string_view(plain), saved_));
    // Not just false but the same bytes: a file that needs nothing must not be rewritten.
    EXPECT_EQ(read_file(saved_), plain);

    write_file(saved_, "not a zip");
    // What cannot be opened as a package is answered with false, without an exception, and stays
    // as it was.
    EXPECT_FALSE(carry_over(std::string_view(original_), saved_));
    EXPECT_EQ(read_file(saved_), "not a zip");
}

const char* const kComments = "xl/comments1.xml";  // sheet 集計: A1 by 山田, "確認済み"

// The engine writes one author, a blank, for every comment.
void engine_blanks_authors(const std::filesystem::path& saved) {
    // First the list of authors shrinks to one blank name, then each comment is pointed at entry
    // 0, the one that is left.
    edit_part(saved, kComments, [](std::string& xml) {
        xml = std::regex_replace(xml, std::regex("<authors>.*</authors>"), "<authors><author> </author></authors>");
        xml = std::regex_replace(xml, std::regex(R"(authorId="\d+")"), R"(authorId="0")");
    });
}

TEST_F(CarryOverTest, BlankedAuthorsOfUnchangedCommentsArePutBack) {
    const std::string plain = read_file(write_sample_workbook(dir_.path(), "plain.xlsx"));
    write_file(saved_, plain);
    engine_blanks_authors(saved_);
    // A comment a macro added keeps the engine's blank.
    edit_part(saved_, kComments, [](std::string& xml) {
        // B2 is not in the original. It shares the blank author at index 0 with A1, which is what
        // makes the repair below delicate.
        orvalde::testing::replace_once(
            xml, "</commentList>", R"(<comment ref="B2" authorId="0"><text><t> </t></text></comment></commentList>)");
    });
    // Just A1 is named: for B2 there is no original comment to compare with.
    ASSERT_EQ(describe(check_save(std::string_view(plain), saved_)),
              "シート「集計」のセル A1 のコメントの作成者（空欄になる）");

    EXPECT_TRUE(carry_over(std::string_view(plain), saved_));
    EXPECT_EQ(describe(check_save(std::string_view(plain), saved_)), "");
    const std::string xml = read_part(saved_, kComments);
    // The restored name is added as entry 1 and A1 moved to it. Writing it over entry 0 would have
    // given B2 an author it never had.
    EXPECT_NE(xml.find("<authors><author> </author><author>山田</author></authors>"), std::string::npos) << xml;
    EXPECT_NE(xml.find(R"(<comment ref="A1" authorId="1">)"), std::string::npos) << xml;
    EXPECT_NE(xml.find(R"(<comment ref="B2" authorId="0"><text><t> </t></text>)"), std::string::npos) << xml;
    EXPECT_FALSE(carry_over(std::string_view(plain), saved_));
}

TEST_F(CarryOverTest, AuthorOfACommentWhoseTextChangedIsNotGuessed) {
    const std::string plain = read_file(write_sample_workbook(dir_.path(), "plain.xlsx"));
    write_file(saved_, plain);
    engine_blanks_authors(saved_);
    // A comment is recognised by its text as well as its cell. With the text changed, it may be
    // another person's comment, so nothing is put back and the finding remains.
    edit_part(saved_, kComments, [](std::string& xml) { orvalde::testing::replace_once(xml, "確認済み", "未確認"); });
    EXPECT_FALSE(carry_over(std::string_view(plain), saved_));
    EXPECT_EQ(describe(check_save(std::string_view(plain), saved_)),
              "シート「集計」のセル A1 のコメントの作成者（空欄になる）");
}

TEST_F(CarryOverTest, FlagAndAuthorsInOneRewrite) {
    write_file(saved_, original_);
    engine_drops_file_sharing(saved_);
    engine_blanks_authors(saved_);
    const auto perms = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    // Owner-only permissions are set after the edits, right before the call, so the check at the
    // end concerns carry_over alone.
    std::filesystem::permissions(saved_, perms);
    // Both losses sit in different parts of the package, the workbook and the comments, and one
    // call has to mend the two.
    EXPECT_TRUE(carry_over(std::string_view(original_), saved_));
    EXPECT_EQ(describe(check_save(std::string_view(original_), saved_)), "");
    EXPECT_EQ(std::filesystem::status(saved_).permissions(), perms);
}

TEST_F(CarryOverTest, EveryNameOfTheSavedFileSeesWhatIsPutBack) {
    write_file(saved_, original_);
    engine_drops_file_sharing(saved_);
    const auto second = dir_ / "second-name.xlsx";
    // A hard link shows whether the file's own content was rewritten. A new file moved over the
    // old name would leave this second name with the unrepaired bytes.
    std::filesystem::create_hard_link(saved_, second);
    const auto link = dir_ / "link.xlsx";
    std::filesystem::create_symlink(saved_, link);
    // The call goes through the symbolic link, which must still be a link afterwards while its
    // target is repaired.
    EXPECT_TRUE(carry_over(std::string_view(original_), link));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_file(second), read_file(saved_));
    EXPECT_EQ(describe(check_save(std::string_view(original_), second)), "");
}

// The engine drops a table's style, its totals row's labels and functions
// and its calculated columns' formulas: they come back where the table
// covers the same cells with the same columns.
TEST_F(CarryOverTest, TablesGetTheirStyleAndTotalsRowBack) {
    const std::string plain = read_file(write_sample_workbook(dir_.path(), "plain.xlsx"));
    const std::string table = read_part(dir_ / "plain.xlsx", "xl/tables/table1.xml");
    ASSERT_NE(table.find("<tableStyleInfo"), std::string::npos) << table;
    // Writes a fresh save each time and lets the caller choose the cells the table covers, to act
    // out an unchanged table and a grown one.
    auto engine_save = [&](const std::string& ref) {
        write_file(saved_, plain);
        edit_part(saved_, "xl/tables/table1.xml", [&](std::string& xml) {
            xml = std::regex_replace(xml, std::regex("<tableStyleInfo[^>]*/>"), "");
            xml = std::regex_replace(xml, std::regex(R"( totalsRow(Label|Function)="[^"]*")"), "");
            xml = std::regex_replace(xml, std::regex("<calculatedColumnFormula>[^<]*</calculatedColumnFormula>"), "");
            // Taking out the formulas leaves columns that are empty between two tags; this closes
            // them in one. The [^/] before the > keeps columns that are already closed that way
            // from matching.
            xml = std::regex_replace(xml, std::regex(R"(<tableColumn ([^>]*[^/])>\s*</tableColumn>)"),
                                     "<tableColumn $1/>");
            replace_once(xml, R"(ref="B3:E8")", "ref=\"" + ref + "\"");
        });
    };
    engine_save("B3:E8");
    // Style and totals row are reported together as one finding for the table, not one for each
    // attribute.
    EXPECT_EQ(describe(check_save(std::string_view(plain), saved_)),
              "テーブル「Table1」のスタイルと集計行の設定（失われる）");
    EXPECT_TRUE(carry_over(std::string_view(plain), saved_));
    EXPECT_EQ(describe(check_save(std::string_view(plain), saved_)), "");
    const std::string back = read_part(saved_, "xl/tables/table1.xml");
    // Looks for one piece of each kind that was cut: the style, a label, a function and a column's
    // formula.
    for (const char* part :
         {"<tableStyleInfo", "totalsRowLabel=\"合計\"", "totalsRowFunction=\"sum\"", "<calculatedColumnFormula>"})
        EXPECT_NE(back.find(part), std::string::npos) << part << "\n" << back;

    // With the table covering one row more, the old settings may no longer fit its cells, so
    // nothing is put back and the call returns false.
    engine_save("B3:E9");  // a macro made it bigger
    EXPECT_FALSE(carry_over(std::string_view(plain), saved_));
}

TEST_F(CarryOverTest, CheckOrRestoreCarriesOverBeforeChecking) {
    const auto book = dir_ / "帳簿.xlsx";
    write_file(book, original_);
    // The original is kept before the book is touched, as the edits below go to the same path.
    const auto kept = KeptOriginal::keep(book, dir_.path());
    // The changed value stands for the work of the run, the dropped flag for the engine's loss.
    // One must stay and the other must come back.
    orvalde::testing::edit_part(book, "xl/worksheets/sheet2.xml",
                                [](std::string& xml) { orvalde::testing::replace_once(xml, "<v>9</v>", "<v>42</v>"); });
    engine_drops_file_sharing(book);

    // No finding, because the flag was put back before the check. In the other order the loss
    // would be reported.
    EXPECT_EQ(describe(check_or_restore(kept)), "");
    EXPECT_NE(read_part(book, "xl/worksheets/sheet2.xml").find("<v>42</v>"), std::string::npos);  // the save stays
    EXPECT_NE(read_part(book, kWorkbook).find(R"(readOnlyRecommended="1")"), std::string::npos);
}

}  // namespace
}  // namespace orvalde::save_check

namespace orvalde::save_check {
namespace {

// How a sheet looks when opened and the workbook's protection: the engine
// writes its defaults; the original's come back, except which sheet is
// selected, which follows the run. A sheet the save renamed gets nothing.
TEST(SheetSettings, ViewsAndProtectionComeBackFromTheOriginal) {
    orvalde::testing::TempDir dir("sheet-settings");
    const auto original = dir / "original.xlsx";
    lxw_workbook* wb = workbook_new(original.c_str());
    lxw_worksheet* first = workbook_add_worksheet(wb, "一");
    lxw_worksheet* second = workbook_add_worksheet(wb, "二");
    // One row and two columns frozen and a zoom of 150 on the first sheet, hidden gridlines on the
    // second: values that differ from the defaults written by engine_save below.
    worksheet_freeze_panes(first, 1, 2);
    worksheet_set_zoom(first, 150);
    worksheet_gridlines(second, LXW_HIDE_ALL_GRIDLINES);
    worksheet_write_number(second, 0, 0, 1, nullptr);
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
    // The protection is written into the XML by hand, at the place the format gives it, just
    // before bookViews.
    edit_part(original, kWorkbook, [](std::string& xml) {
        orvalde::testing::replace_once(xml, "<bookViews>", "<workbookProtection lockStructure=\"1\"/><bookViews>");
    });
    const std::string bytes = read_file(original);
    // Kept for the failure message further down, to show what the view looked like.
    const std::string view1 = read_part(original, "xl/worksheets/sheet1.xml");

    // The engine's save, with the run's sheet 二 selected.
    const auto saved = dir / "saved.xlsx";
    // Acts out a save: the protection is gone, the views have default values, and the second sheet
    // is selected instead of the first. With rename, the first sheet also has another name.
    auto engine_save = [&](bool rename) {
        write_file(saved, bytes);
        edit_part(saved, kWorkbook, [&](std::string& xml) {
            xml = std::regex_replace(xml, std::regex("<workbookProtection[^>]*/>"), "");
            if (rename) orvalde::testing::replace_once(xml, "name=\"一\"", "name=\"一 -1\"");
        });
        for (const char* sheet : {"xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml"})
            edit_part(saved, sheet, [&](std::string& xml) {
                // Replaces everything between the sheetViews tags, the frozen panes included.
                // Sheet 2 alone gets tabSelected, by the end of its part name.
                xml = std::regex_replace(xml, std::regex("<sheetViews>.*</sheetViews>"),
                                         std::string("<sheetViews><sheetView ") +
                                             (std::string(sheet).ends_with("2.xml") ? "tabSelected=\"1\" " : "") +
                                             "showGridLines=\"true\" zoomScale=\"100\" workbookViewId=\"0\"/>"
                                             "</sheetViews>");
            });
    };

    engine_save(false);
    // The changed views give no finding; they are put back without one.
    EXPECT_EQ(describe(check_save(std::string_view(bytes), saved)), "ブック全体のブックの保護（失われる）");
    EXPECT_TRUE(carry_over(std::string_view(bytes), saved));
    EXPECT_EQ(describe(check_save(std::string_view(bytes), saved)), "");
    const std::string sheet1 = read_part(saved, "xl/worksheets/sheet1.xml");
    EXPECT_NE(sheet1.find("zoomScale=\"150\""), std::string::npos) << sheet1;
    EXPECT_NE(sheet1.find("state=\"frozen\""), std::string::npos) << sheet1;
    // Sheet 1 was the selected one in the original. Bringing that back beside sheet 2 would leave
    // two sheets selected, which Excel treats as a group that is edited together.
    EXPECT_EQ(sheet1.find("tabSelected"), std::string::npos) << sheet1 << "\nwas: " << view1;
    const std::string sheet2 = read_part(saved, "xl/worksheets/sheet2.xml");
    // The original's "0" replaces the engine's "true", while tabSelected on the same element stays
    // as the run left it.
    EXPECT_NE(sheet2.find("showGridLines=\"0\""), std::string::npos) << sheet2;
    EXPECT_NE(sheet2.find("tabSelected=\"1\""), std::string::npos) << sheet2;
    EXPECT_NE(read_part(saved, kWorkbook).find("<workbookProtection lockStructure=\"1\"/><bookViews>"),
              std::string::npos);
    EXPECT_FALSE(carry_over(std::string_view(bytes), saved));  // nothing more to put back

    engine_save(true);
    // Still true, as the protection concerns the whole workbook and comes back. The view of the
    // first sheet does not, because no sheet of the original has its new name.
    EXPECT_TRUE(carry_over(std::string_view(bytes), saved));
    EXPECT_EQ(read_part(saved, "xl/worksheets/sheet1.xml").find("zoomScale=\"150\""), std::string::npos);

    // Written, but locking nothing: what it says counts, and the original's comes back.
    write_file(saved, bytes);
    // An element is there but has no lock set, so its mere presence must not count as protection.
    edit_part(saved, kWorkbook, [](std::string& xml) {
        xml = std::regex_replace(xml, std::regex("<workbookProtection[^>]*/>"), "<workbookProtection/>");
    });
    EXPECT_EQ(describe(check_save(std::string_view(bytes), saved)), "ブック全体のブックの保護（失われる）");
    EXPECT_TRUE(carry_over(std::string_view(bytes), saved));
    const std::string workbook = read_part(saved, kWorkbook);
    EXPECT_NE(workbook.find("<workbookProtection lockStructure=\"1\"/><bookViews>"), std::string::npos) << workbook;
    // The empty element must be replaced; leaving it beside the restored one would give the
    // workbook two.
    EXPECT_EQ(workbook.find("<workbookProtection/>"), std::string::npos) << workbook;

    // Written with its lock but not its password: the original's, hash and all.
    edit_part(original, kWorkbook, [](std::string& xml) {
        // The original itself changes from here on, so bytes no longer describes it and the checks
        // below use hashed.
        replace_once(xml, "<workbookProtection lockStructure=\"1\"/>",
                     "<workbookProtection workbookAlgorithmName=\"SHA-512\" workbookHashValue=\"aGFzaA==\" "
                     "workbookSaltValue=\"c2FsdA==\" workbookSpinCount=\"100000\" lockStructure=\"1\"/>");
    });
    const std::string hashed = read_file(original);
    write_file(saved, hashed);
    // "true" and "1" are the same value of an XML boolean, so the lock is equal on both sides and
    // the missing password attributes are the difference.
    edit_part(saved, kWorkbook, [](std::string& xml) {
        xml = std::regex_replace(xml, std::regex("<workbookProtection[^>]*/>"),
                                 "<workbookProtection lockStructure=\"true\"/>");
    });
    // The wording differs from the cases above: protection that is still there with other settings
    // counts as changed, not as lost.
    EXPECT_EQ(describe(check_save(std::string_view(hashed), saved)), "ブック全体のブックの保護（設定が変わる）");
    EXPECT_TRUE(carry_over(std::string_view(hashed), saved));
    EXPECT_EQ(describe(check_save(std::string_view(hashed), saved)), "");
    EXPECT_NE(read_part(saved, kWorkbook).find("workbookHashValue=\"aGFzaA==\""), std::string::npos);
}

}  // namespace
}  // namespace orvalde::save_check

namespace orvalde::save_check {
namespace {

// The engine keeps custom properties' values but writes numbers as doubles,
// drops links to cells and empty texts. What it kept comes back as it was;
// a value a macro changed stays.
TEST(CustomProperties, ComeBackAsTheOriginalHadThem) {
    orvalde::testing::TempDir dir("custom-properties");
    const auto original = dir / "original.xlsx";
    lxw_workbook* wb = workbook_new(original.c_str());
    workbook_add_worksheet(wb, nullptr);
    // The one property makes libxlsxwriter write docProps/custom.xml and link it into the package.
    // Its content is replaced as a whole below.
    workbook_set_custom_property_string(wb, "placeholder", "x");
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
    const std::string head =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        R"(<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/custom-properties" )"
        R"(xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes">)";
    const std::string fmtid = R"(fmtid="{D5CDD505-2E9C-101B-9397-08002B2CF9AE}" )";
    // One property for each thing the engine does to them: a text it keeps, an empty text it
    // drops, and a whole number linked to a cell, which loses both its type and its link.
    const std::string was =
        head + "<property " + fmtid + R"(pid="2" name="部署"><vt:lpwstr>経理</vt:lpwstr></property>)" + "<property " +
        fmtid + R"(pid="3" name="_NewReviewCycle"><vt:lpwstr></vt:lpwstr></property>)" + "<property " + fmtid +
        R"(pid="4" name="番号" linkTarget="Prop_No"><vt:i4>12345</vt:i4></property></Properties>)";
    edit_part(original, "docProps/custom.xml", [&](std::string& xml) { xml = was; });
    const std::string bytes = read_file(original);

    const auto saved = dir / "saved.xlsx";
    // The saved list has another order and new pid numbers, the number as a double and no empty
    // text. The department is a parameter, to act out a macro that changes it.
    auto engine_save = [&](const std::string& department) {
        write_file(saved, bytes);
        edit_part(saved, "docProps/custom.xml", [&](std::string& xml) {
            xml = head + "<property " + fmtid + R"(pid="2" name="番号"><vt:r8>12345</vt:r8></property>)" +
                  "<property " + fmtid + R"(pid="3" name="部署"><vt:lpwstr>)" + department +
                  "</vt:lpwstr></property></Properties>";
        });
    };

    engine_save("経理");
    EXPECT_TRUE(carry_over(std::string_view(bytes), saved));
    // 12345 counts as the same value as a whole number or as a double. With no value changed, the
    // original's part comes back whole, order, numbers and empty text included.
    EXPECT_EQ(read_part(saved, "docProps/custom.xml"), was);
    EXPECT_FALSE(carry_over(std::string_view(bytes), saved));

    // With one value changed, the original's part cannot come back whole, since that would undo
    // the macro's work.
    engine_save("総務");  // a macro's change
    EXPECT_TRUE(carry_over(std::string_view(bytes), saved));
    const std::string now = read_part(saved, "docProps/custom.xml");
    // The number regains its type and its link within the engine's own list, so it keeps pid 2 and
    // its place there, not the 4 it had.
    EXPECT_NE(now.find(R"(pid="2" name="番号" linkTarget="Prop_No"><vt:i4>12345</vt:i4>)"), std::string::npos) << now;
    EXPECT_NE(now.find("<vt:lpwstr>総務</vt:lpwstr>"), std::string::npos) << now;
    // In this mixed case the dropped empty property is not added again.
    EXPECT_EQ(now.find("_NewReviewCycle"), std::string::npos) << now;
}

}  // namespace
}  // namespace orvalde::save_check

namespace orvalde::save_check {
namespace {

// What the engine saves otherwise and the program puts back: boolean
// constants the engine writes as the formulas TRUE() and FALSE(), manual
// calculation and the R1C1 reference style (saved as automatic and A1), and
// black-and-white printing.
TEST(CarryOverSettings, BooleansCalculationReferenceStyleAndPrinting) {
    orvalde::testing::TempDir dir("carry-over-settings");
    const auto original = dir / "original.xlsx";
    lxw_workbook* wb = workbook_new(original.c_str());
    lxw_worksheet* ws = workbook_add_worksheet(wb, "一");
    // Both constants are needed: the engine's formulas for them differ, and so do the values to
    // put back.
    worksheet_write_boolean(ws, 0, 0, 1, nullptr);
    worksheet_write_boolean(ws, 0, 1, 0, nullptr);
    worksheet_write_formula(ws, 0, 2, "=TRUE()", nullptr);  // a formula of the user's own
    worksheet_write_number(ws, 0, 3, 5, nullptr);
    // Choosing a paper size makes libxlsxwriter write a pageSetup element, which the edits below
    // need to find.
    worksheet_set_paper(ws, 9);
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
    edit_part(original, kWorkbook, [](std::string& xml) {
        xml = std::regex_replace(xml, std::regex("<calcPr [^>]*/>"),
                                 R"(<calcPr calcId="124519" calcMode="manual" refMode="R1C1"/>)");
    });
    edit_part(original, "xl/worksheets/sheet1.xml",
              [](std::string& xml) { replace_once(xml, "<pageSetup ", R"(<pageSetup blackAndWhite="1" )"); });
    const std::string bytes = read_file(original);

    const auto saved = dir / "saved.xlsx";
    write_file(saved, bytes);
    // The engine's calcPr has no calcMode, which means automatic, and says A1 where the original
    // says R1C1.
    edit_part(saved, kWorkbook, [](std::string& xml) {
        xml = std::regex_replace(xml, std::regex("<calcPr [^>]*/>"), R"(<calcPr iterateCount="100" refMode="A1"/>)");
    });
    edit_part(saved, "xl/worksheets/sheet1.xml", [](std::string& xml) {
        // The engine's stored value is 0 although the cell was TRUE. The value to put back must
        // therefore come from the original or the formula, not from the result saved here.
        replace_once(xml, R"(<c r="A1" t="b"><v>1</v></c>)",
                     R"(<c r="A1" s="0" t="n"><f aca="false">TRUE()</f><v>0</v></c>)");
        replace_once(xml, R"(<c r="B1" t="b"><v>0</v></c>)",
                     R"(<c r="B1" s="0" t="b"><f aca="false">FALSE()</f><v>0</v></c>)");
        replace_once(xml, R"(<pageSetup blackAndWhite="1" )", "<pageSetup ");
    });
    EXPECT_TRUE(carry_over(std::string_view(bytes), saved));
    const std::string sheet = read_part(saved, "xl/worksheets/sheet1.xml");
    // Formula and number type are gone and the stored values are right, while s="0" stays as the
    // engine wrote it: the cell is mended, not replaced by the original's XML.
    EXPECT_NE(sheet.find(R"(<c r="A1" s="0" t="b"><v>1</v></c><c r="B1" s="0" t="b"><v>0</v></c>)"), std::string::npos)
        << sheet;
    // C1 had this formula in the original too, so it is the user's own and must not be turned into
    // a constant.
    EXPECT_NE(sheet.find("<f>TRUE()</f>"), std::string::npos) << sheet;
    EXPECT_NE(sheet.find(R"(blackAndWhite="1")"), std::string::npos) << sheet;
    const std::string workbook = read_part(saved, kWorkbook);
    // The engine's iterateCount stays, refMode is changed where it stands and calcMode is added
    // behind it. calcId, which the engine did not write, is not brought back.
    EXPECT_NE(workbook.find(R"(<calcPr iterateCount="100" refMode="R1C1" calcMode="manual"/>)"), std::string::npos)
        << workbook;
    // The second call finds the mended file complete, which also shows that the user's TRUE() is
    // not taken for something to convert.
    EXPECT_FALSE(carry_over(std::string_view(bytes), saved));
    EXPECT_EQ(describe(check_save(std::string_view(bytes), saved)), "");
}

}  // namespace
}  // namespace orvalde::save_check

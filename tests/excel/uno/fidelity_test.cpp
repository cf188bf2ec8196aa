// What the engine's save keeps of Excel-made workbooks (the reference files
// of the libxlsxwriter source package, fetched by scripts/setup.sh), a few of
// each kind, put through a real engine as a run does. Each one either runs
// OK, keeping its sheets, values and the invariants of the save check, or
// fails naming what the save would have damaged, with the original on disk.
// What the engine loses without failing is listed with the reason, so that
// both a regression and an improvement make the test fail.
#include "excel/save_check/save_check.hpp"
#include "excel/uno/uno_host.hpp"
#include "tests/support/uno_engine_trial.hpp"
#include "tests/support/uno_fixtures.hpp"
#include "tests/excel/uno/test_books.hpp"
#include "tests/support/uno_workbook_contents.hpp"
#include "tests/support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <iostream>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace orvalde::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const fs::path reference_files = ORVALDE_EXCEL_REFERENCE_FILES;

// Lost from every Excel-made workbook that has them.
const std::vector<std::string> lost_everywhere = {
    "theme parts",        // the engine writes no theme part
    "calculation chain",  // Excel's own cache of the calculation order, rebuilt by Excel
};

struct Case {
    const char* file;
    // The findings of a save that is undone, "" for a workbook that runs OK.
    std::string damage;
    // Beyond the losses of every workbook: what its save loses, and why.
    std::vector<std::string> losses = {};
    // More to see in the saved workbook.
    std::function<void(const fs::path& saved)> also = {};
};

std::string vba_project_of(const fs::path& package) { return zip_entry(package.string(), "xl/vbaProject.bin"); }

std::string feature(const fs::path& package, const std::string& name) {
    const auto features = read_contents(package).features;
    const auto f = features.find(name);
    return f == features.end() ? "" : f->second;
}

const Case cases[] = {
    {"simple01.xlsx", ""},
    // Charts.
    {"chart_bar01.xlsx", ""},
    {"chart_line01.xlsx", ""},
    {"chart_pie01.xlsx", ""},
    {"chart_scatter01.xlsx", ""},
    // Drop lines are not in the engine's chart model, up/down bars not exported.
    {"chart_drop_lines01.xlsx", "シート「Sheet1」のグラフの降下線（失われる）"},
    {"chart_up_down_bars01.xlsx", "シート「Sheet1」のグラフのローソク（失われる）"},
    // A chart sheet would become a worksheet holding the chart, of the same name.
    {"chartsheet01.xlsx", "シート「Chart1」（グラフシートが普通のシートになる）"},
    // With a paper size set, the engine drops the chart sheet's chart as well.
    {"chartsheet07.xlsx", "シート「Chart1」のグラフ（失われる）、シート「Chart1」（グラフシートが普通のシートになる）"},
    // Comments: the engine blanks their authors; the program puts them back.
    {"comment01.xlsx", ""},
    {"comment09.xlsx",
     "",
     {},
     [](const fs::path& saved) { EXPECT_EQ(feature(saved, "comment authors of Sheet1"), "A1=John A2=Perl A3=John"); }},
    {"comment16.xlsx", ""},
    // Tables.
    {"table01.xlsx", ""},
    {"table08.xlsx", ""},
    // Styles, totals rows' labels and functions, which the engine drops, come back.
    {"table09.xlsx", ""},
    {"table24.xlsx", ""},
    {"table23.xlsx", "シート「Sheet1」のセル C9, D9, E9 の数式（かっこの対応が崩れる）"},
    // Header and footer pictures: the engine drops them.
    {"header_image01.xlsx", "シート「Sheet1」のヘッダー/フッターの画像（失われる）"},
    {"header_image09.xlsx", "シート「Sheet2」のヘッダー/フッターの画像（失われる）"},
    {"background03.xlsx", ""},
    // Autofilters: "not equal to blank" is written as an operator no reader knows.
    {"autofilter01.xlsx", ""},
    {"autofilter06.xlsx", "シート「Sheet1」の範囲 A1:D51 のオートフィルター（条件「**none**」は無効）"},
    {"autofilter07.xlsx", ""},
    // Data validation, conditional formats, defined names.
    {"data_validation01.xlsx", ""},
    {"data_validation02.xlsx", ""},
    {"cond_format01.xlsx", ""},
    {"cond_format08.xlsx", ""},
    {"defined_name01.xlsx", ""},
    {"defined_name02.xlsx", ""},
    // Outlines: levels survive, the sheet's outline settings do not.
    {"outline01.xlsx", ""},
    {"outline06.xlsx",
     "",
     {"outline settings of Outlined Rows: applyStyles=1 summaryBelow=0 summaryRight=0 showOutlineSymbols=0 -> "}},
    // Protection; protect07 recommends opening it read-only.
    {"protect01.xlsx", ""},
    {"protect07.xlsx",
     "",
     {},
     [](const fs::path& saved) {
         // Opened for editing, saved, and still recommending read-only.
         EXPECT_EQ(feature(saved, "read-only recommendation"), "1");
     }},
    // Rich strings, pictures.
    {"rich_string01.xlsx", ""},
    {"rich_string12.xlsx", ""},
    {"image01.xlsx", ""},
    {"image23.xlsx", ""},  // four pictures of one file: the engine keeps one file for them
    // Smaller losses of other kinds.
    // The engine has no ignored errors, nor frozen panes, zoom or hidden
    // gridlines in a hidden document; the program puts them back.
    {"ignore_error02.xlsx", ""},
    {"panes01.xlsx", ""},
    {"gridlines01.xlsx", ""},
    // Commas between keywords become blanks.
    {"properties01.xlsx", "", {"keywords: Sample, Example, Properties -> Sample Example Properties"}},
    {"macro01.xlsm",
     "",
     {},
     [](const fs::path& saved) { EXPECT_EQ(vba_project_of(saved), vba_project_of(reference_files / "macro01.xlsm")); }},
};

class UnoFidelityTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::is_directory(reference_files))
            << reference_files << " is missing: run scripts/setup.sh, which fetches the libxlsxwriter source package";
    }

    // The engine's own save and its check: a workbook whose macro changed
    // only cells would otherwise have them written into its file.
    static UnoHostOptions engine_saves() {
        UnoHostOptions options;
        options.patch_saves = false;
        return options;
    }

    TempDir dir{"fidelity"};
    std::unique_ptr<ExcelHost> host = make_uno_host(engine_saves());
};

std::vector<std::string> expected_losses(const Case& c, const WorkbookContents& before) {
    std::vector<std::string> out = c.losses;
    for (const auto& feature : lost_everywhere)
        if (const auto f = before.features.find(feature); f != before.features.end())
            out.push_back(feature + ": " + f->second + " -> 0");
    std::sort(out.begin(), out.end());
    return out;
}

std::string failure_message(const fs::path& book, const std::string& damage) {
    return "ブック「" + book.string() + "」は、表計算エンジン (LibreOffice) で保存すると次の内容が壊れるため、" +
           "元の内容に戻しました: " + damage + "。";
}

TEST_F(UnoFidelityTest, ExcelMadeWorkbooksRunOkOrFailNamingTheDamage) {
    EngineTrial trial(*host, dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path original = reference_files / c.file;
        const fs::path book = dir / c.file;
        fs::copy_file(original, book);
        const WorkbookContents before = read_contents(original);

        auto result = trial.run(book);
        // The engine itself crashed on a busy machine once (the program said
        // so, as it must): that is the engine's luck, not what this checks.
        // A fresh engine gets the workbook once more; a second crash fails.
        if (!result.ok && result.message == "表計算エンジン (LibreOffice) が異常終了しました。") {
            std::cout << "RETRIED: the engine crashed on " << c.file << "; once more with a fresh engine" << std::endl;
            RecordProperty("retried_after_an_engine_crash", c.file);
            ASSERT_EQ(file_bytes(book), file_bytes(original));
            result = trial.run(book);
        }
        if (!c.damage.empty()) {
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(result.message, failure_message(book, c.damage));
            EXPECT_EQ(file_bytes(book), file_bytes(original));
            continue;
        }
        ASSERT_TRUE(result.ok) << result.message;
        const WorkbookContents after = read_contents(book);
        EXPECT_EQ(after.sheet_names, before.sheet_names);
        EXPECT_EQ(value_differences(before, after), std::vector<std::string>{});
        EXPECT_EQ(save_check::describe(save_check::check_package(book)), "");
        auto losses = feature_losses(before, after);
        std::sort(losses.begin(), losses.end());
        EXPECT_EQ(losses, expected_losses(c, before));
        if (c.also) c.also(book);
    }
}

// The engine's save of comment03 (a comment in XFD1048576) would run for
// many minutes; the save is refused before it starts.
TEST_F(UnoFidelityTest, CommentInTheLastCellFailsAtOnce) {
    EngineTrial trial(*host, dir.path());
    const fs::path book = dir / "comment03.xlsx";
    fs::copy_file(reference_files / "comment03.xlsx", book);
    const auto result = trial.run(book);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message,
              "ブック「" + book.string() +
                  "」は、表計算エンジン (LibreOffice) では保存が終わらないため保存しません（"
                  "シート「Sheet1」のセル XFD1048576 のコメント（この位置ではエンジンの保存に数分以上かかる））。"
                  "ファイルは元のままです。");
    EXPECT_EQ(file_bytes(book), file_bytes(reference_files / "comment03.xlsx"));
}

// Two sheets whose names differ only in case (written by some tools, not by
// Excel): the engine renames one on loading, and the workbook is left alone.
TEST_F(UnoFidelityTest, SheetsTheEngineRenamesOnLoadingAreNotProcessed) {
    const fs::path book = dir / "same-names.xlsx";
    fs::copy_file(reference_files / "hide01.xlsx", book);
    std::string workbook = zip_entry(book.string(), "xl/workbook.xml");
    workbook.replace(workbook.find("name=\"Sheet3\""), 13, "name=\"sheet1\"");
    zip_t* z = zip_open(book.c_str(), 0, nullptr);
    ASSERT_NE(z, nullptr);
    ASSERT_GE(
        zip_file_add(z, "xl/workbook.xml", zip_source_buffer(z, workbook.data(), workbook.size(), 0), ZIP_FL_OVERWRITE),
        0);
    ASSERT_EQ(zip_close(z), 0);
    const std::string before = file_bytes(book);
    EngineTrial trial(*host, dir.path());
    const auto result = trial.run(book);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "ブック「" + book.string() +
                                  "」は、表計算エンジン (LibreOffice) で読み込むとシートが変わるため処理しません（"
                                  "シート「sheet1」（名前が「sheet1 -1」になる））。ファイルは元のままです。");
    EXPECT_EQ(file_bytes(book), before);
}

// An Excel-made package with macro01's VBA project added, as an .xlsm.
void with_vba_project(const fs::path& xlsx, const fs::path& xlsm) {
    fs::copy_file(xlsx, xlsm);
    const std::string vba = vba_project_of(reference_files / "macro01.xlsm");
    std::string types = zip_entry(xlsm.string(), "[Content_Types].xml");
    std::string rels = zip_entry(xlsm.string(), "xl/_rels/workbook.xml.rels");
    const std::string sheet_type = "spreadsheetml.sheet.main+xml";
    types.replace(types.find("application/vnd.openxmlformats-officedocument." + sheet_type),
                  std::string("application/vnd.openxmlformats-officedocument.").size() + sheet_type.size(),
                  "application/vnd.ms-excel.sheet.macroEnabled.main+xml");
    types.insert(types.find("<Default "),
                 R"(<Default Extension="bin" ContentType="application/vnd.ms-office.vbaProject"/>)");
    rels.insert(rels.find("</Relationships>"),
                R"(<Relationship Id="rIdVba" Type="http://schemas.microsoft.com/office/2006/relationships/vbaProject" )"
                R"(Target="vbaProject.bin"/>)");
    zip_t* z = zip_open(xlsm.c_str(), 0, nullptr);
    ASSERT_NE(z, nullptr);
    for (const auto& [name, bytes] : {std::pair<const char*, const std::string*>{"[Content_Types].xml", &types},
                                      {"xl/_rels/workbook.xml.rels", &rels},
                                      {"xl/vbaProject.bin", &vba}}) {
        zip_source_t* source = zip_source_buffer(z, bytes->data(), bytes->size(), 0);
        ASSERT_GE(zip_file_add(z, name, source, ZIP_FL_OVERWRITE), 0) << name;
    }
    ASSERT_EQ(zip_close(z), 0);
}

// The VBA project is put back before the check: a save that stands keeps
// the original project and what the program puts back; a save that is
// undone leaves the original file, project and all.
TEST_F(UnoFidelityTest, VbaProjectAndCheckWorkTogether) {
    with_vba_project(reference_files / "comment09.xlsx", dir / "comments.xlsm");
    with_vba_project(reference_files / "table23.xlsx", dir / "table.xlsm");
    const std::string undone = file_bytes(dir / "table.xlsm");
    ASSERT_FALSE(HasFatalFailure());
    EngineTrial trial(*host, dir.path());

    const auto kept = trial.run(dir / "comments.xlsm");
    ASSERT_TRUE(kept.ok) << kept.message;
    EXPECT_EQ(vba_project_of(dir / "comments.xlsm"), vba_project_of(reference_files / "macro01.xlsm"));
    EXPECT_EQ(feature(dir / "comments.xlsm", "comment authors of Sheet1"), "A1=John A2=Perl A3=John");

    const auto failed = trial.run(dir / "table.xlsm");
    EXPECT_EQ(failed.message,
              failure_message(dir / "table.xlsm", "シート「Sheet1」のセル C9, D9, E9 の数式（かっこの対応が崩れる）"));
    EXPECT_EQ(file_bytes(dir / "table.xlsm"), undone);
}

// The engine saves into the file a symbolic link or a second name points
// to; what the program puts back or undoes goes there too.
TEST_F(UnoFidelityTest, LinksAndSecondNamesSeeTheSavedOrUndoneFile) {
    fs::create_directory(dir / "real");
    for (const char* file : {"comment09.xlsx", "table23.xlsx"}) {
        fs::copy_file(reference_files / file, dir / "real" / file);
        fs::create_symlink(dir / "real" / file, dir / ("link-" + std::string(file)));
        fs::create_hard_link(dir / "real" / file, dir / ("second-" + std::string(file)));
    }
    EngineTrial trial(*host, dir.path());

    const auto kept = trial.run(dir / "link-comment09.xlsx");
    ASSERT_TRUE(kept.ok) << kept.message;
    EXPECT_TRUE(fs::is_symlink(dir / "link-comment09.xlsx"));
    EXPECT_EQ(feature(dir / "real" / "comment09.xlsx", "comment authors of Sheet1"), "A1=John A2=Perl A3=John");
    EXPECT_EQ(file_bytes(dir / "second-comment09.xlsx"), file_bytes(dir / "real" / "comment09.xlsx"));

    const auto undone = trial.run(dir / "link-table23.xlsx");
    EXPECT_FALSE(undone.ok);
    EXPECT_TRUE(fs::is_symlink(dir / "link-table23.xlsx"));
    EXPECT_EQ(file_bytes(dir / "real" / "table23.xlsx"), file_bytes(reference_files / "table23.xlsx"));
    EXPECT_EQ(file_bytes(dir / "second-table23.xlsx"), file_bytes(reference_files / "table23.xlsx"));
}

}  // namespace
}  // namespace orvalde::testing

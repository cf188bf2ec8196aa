// The change report on a real engine: a macro that writes three cells and
// deletes a sheet gives exactly those rows; a macro that changes nothing
// gives none (and no report).
#include "core/run.hpp"
#include "core/trial_run.hpp"
#include "excel/uno/uno_host.hpp"
#include "tests/support/report_formats.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/uno_fixtures.hpp"
#include "tests/support/uno_workbook_contents.hpp"
#include "text/utf8.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvalde::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using Row = std::vector<std::string>;

// Runs Basic macros through a real engine on small workbooks and reads back what was left on disk:
// the change report, the console text and the workbooks themselves. The report tests share one
// path: make the macro book and workbooks, call run, then turn the report's sheets into rows. The
// trial tests build their requests with edit_request instead and compare file bytes or contents
// before and after. In each test the macro book and the work folder must exist before the run
// starts.
const std::vector<MacroModule> edit_macros = {
    {"Edits",
     "Sub Edit\n"
     "    Dim doc As Object, sheet As Object\n"
     "    doc = StarDesktop.CurrentComponent\n"
     "    sheet = doc.Sheets.getByName(\"データ\")\n"
     "    sheet.getCellRangeByName(\"A1\").setValue(10)\n"
     "    sheet.getCellRangeByName(\"B2\").setString(\"済\")\n"
     "    sheet.getCellRangeByName(\"C3\").setFormula(\"=A1*2\")\n"
     "    doc.Sheets.removeByName(\"削除\")\n"
     "End Sub\n"
     "\n"
     "Sub Nothing\n"
     "End Sub\n"},
    {"Formulas",
     "Sub Put\n"
     "    Dim sheet As Object\n"
     "    sheet = StarDesktop.CurrentComponent.Sheets.getByName(\"データ\")\n"
     "    sheet.getCellRangeByName(\"A2\").setFormula(\"=IF(A1>0;SUM(A1:A1);2)\")\n"
     "    sheet.getCellRangeByName(\"D10\").setFormula(\"=IF(A1>0;1;2)\")\n"
     "    sheet.getCellRangeByName(\"D11\").setFormula(\"=NOSUCHFUNC(1)\")\n"
     "    sheet.getCellRangeByName(\"D12\").setFormula(\"=$別.A1*2\")\n"
     "    sheet.getCellRangeByName(\"D13\").setFormula(\"=CEILING(A1;1)\")\n"
     "End Sub\n"},
    {"Dates",
     "Option VBASupport 1\n"
     "Sub Stamp\n"
     "    With ActiveWorkbook.Worksheets(\"データ\")\n"
     "        .Range(\"D4\").Value = \"2027-01-03 15:07:12\"\n"
     "        .Range(\"D5\").Value = \"2027-01-03\"\n"
     "        .Range(\"D6\").Value = \"15:07:12\"\n"
     "        .Range(\"D7\").Value = 1.5\n"
     "    End With\n"
     "End Sub\n"},
};

// Each row holds eight strings, "" where the report has no cell, so that a whole row can be
// compared at once.
struct Report {
    std::vector<Row> changes;  // rows from 2, columns A to H
    std::vector<Row> totals;   // rows from 2, columns A to H
};

// Builds a dense grid from a map keyed by address: "C3" gives row 3 and column 2, and so lands in
// rows[1][2]. The map is in text order, where "A10" comes before "A2", so rows are placed by their
// number and not appended. A row skipped in the sheet stays as blank strings. Every address must
// contain a digit, otherwise substr throws.
std::vector<Row> rows_of(const std::map<std::string, std::string>& cells, std::size_t columns) {
    std::vector<Row> rows;
    for (const auto& [address, value] : cells) {
        const std::size_t digits = address.find_first_of("0123456789");
        const std::size_t row = std::stoul(address.substr(digits));
        const auto column = static_cast<std::size_t>(address[0] - 'A');
        // Row 1 is left out. digits != 1 drops columns of two letters: "AA5" would otherwise be
        // taken for column A by its first letter.
        if (row < 2 || digits != 1 || column >= columns) continue;
        // Row n is stored at index n - 2, so n - 1 rows are needed; growing only when short keeps
        // the rows already filled.
        if (rows.size() < row - 1) rows.resize(row - 1, Row(columns));
        rows[row - 2][column] = value;
    }
    return rows;
}

// The sheet names are checked in order, but a mismatch does not stop the function; a missing sheet
// then makes at() throw.
Report read_report(const std::string& file) {
    const WorkbookContents contents = read_contents(file);
    EXPECT_THAT(contents.sheet_names, ElementsAre("変更", "集計"));
    return {rows_of(contents.values.at("変更"), 8), rows_of(contents.values.at("集計"), 8)};
}

struct Ran {
    RunSummary summary;
    std::string out;
};

// Runs one macro on one workbook of the folder "work" and expects nothing on the error stream. The
// host is local, so it is gone by the time a caller looks for engines left running.
Ran run(const TempDir& dir, const std::string& macro, const std::string& workbook) {
    const std::string macro_book = (dir / "マクロ.ods").string();
    RunRequest request{{macro, "", ""},
                       "データ",
                       {workbook},
                       dir / "work",
                       {[macro_book] { return std::optional<std::string>(macro_book); }, [](const MacroNames&) {}}};
    RunOptions options;
    // The macro's name is part of the folder's name, so two runs in one test keep their logs apart
    // and can be counted separately.
    options.log_folder = dir / ("logs-" + macro);
    RunControl control;
    std::ostringstream out, err;
    const auto host = make_uno_host();
    RunSummary summary = controlled_run(request, *host, control, options, out, err);
    EXPECT_EQ(err.str(), "");
    return {summary, out.str()};
}

TEST(UnoChangeReport, ThreeCellsAndADeletedSheetGiveExactlyThoseRowsAndNothingGivesNone) {
    TempDir dir;
    fs::create_directory(dir / "work");
    make_macro_book((dir / "マクロ.ods").string(), edit_macros);
    // B1 is never touched by the macro, so a report that listed unchanged cells would show an
    // extra row.
    for (const char* name : {"Book1.xlsx", "Book2.xlsx"})
        make_workbook((dir / "work" / name).string(),
                      {{"データ", {{"A1", "1"}, {"B1", "そのまま"}}}, {"削除", {{"A1", "x"}}}});

    const Ran edited = run(dir, "Edits.Edit", "Book1.xlsx");
    EXPECT_EQ(edited.summary.end, RunEnd::finished);
    EXPECT_THAT(edited.out, ::testing::HasSubstr("Book1.xlsx .......OK（変更 3 セル、シート削除 1）\n"));
    const Report report = read_report(edited.summary.change_report);
    // The deleted sheet comes before the cells. A1 held 1 and counts as changed, while B2 and C3
    // were empty and count as entered. C3 shows 20 because A1 was already 10 when its formula was
    // calculated.
    EXPECT_THAT(report.changes, ElementsAre(Row{"Book1.xlsx", "削除", "", "シート削除", "削除", "", "", ""},
                                            Row{"Book1.xlsx", "データ", "A1", "変更", "1", "", "10", ""},
                                            Row{"Book1.xlsx", "データ", "B2", "入力", "", "", "済", ""},
                                            Row{"Book1.xlsx", "データ", "C3", "入力", "", "", "20", "=A1*2"}));
    EXPECT_THAT(report.totals, ElementsAre(Row{"Book1.xlsx", "OK", "", "3", "", "削除", "", ""}));

    const Ran untouched = run(dir, "Edits.Nothing", "Book2.xlsx");
    EXPECT_EQ(untouched.summary.end, RunEnd::finished);
    EXPECT_THAT(untouched.out, ::testing::HasSubstr("Book2.xlsx .......OK（変更なし）\n"));
    // Nothing to report: no report at all.
    EXPECT_EQ(untouched.summary.change_report, "");
    // Exactly one entry is expected, so a report written here but not named in the summary would
    // be noticed as a second one.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "logs-Edits.Nothing"), fs::directory_iterator()), 1);
    EXPECT_EQ(child_engine_pids(), std::vector<int>{});
}

// Formulas as Excel shows them, before the macros and after: its grammar's
// separators, references to other sheets and function names (without the
// file's mark of a newer one), a function the engine does not know in
// capitals (the engine keeps it in lower case).
TEST(UnoChangeReport, FormulasAreListedAsExcelShowsThem) {
    TempDir dir;
    fs::create_directory(dir / "work");
    make_macro_book((dir / "マクロ.ods").string(), edit_macros);
    // A2 starts with a formula so that the "before" side is tested as well, and the sheet 別 has to
    // exist for the reference put in D12.
    make_workbook((dir / "work" / "Book1.xlsx").string(),
                  {{"データ", {{"A1", "1"}, {"A2", "=SUM(A1,3)"}}}, {"別", {{"A1", "5"}}}});
    const Ran written = run(dir, "Formulas.Put", "Book1.xlsx");
    ASSERT_EQ(written.summary.end, RunEnd::finished);
    const Report report = read_report(written.summary.change_report);
    std::map<std::string, std::pair<std::string, std::string>> formulas;  // cell -> before, after
    // Column C holds the address, F the formula before and H the one after. The address alone is
    // enough as a key, since the macro writes to one sheet only.
    for (const auto& row : report.changes) formulas[row[2]] = {row[5], row[7]};
    const std::map<std::string, std::pair<std::string, std::string>> expected{
        {"A2", {"=SUM(A1,3)", "=IF(A1>0,SUM(A1:A1),2)"}},
        {"D10", {"", "=IF(A1>0,1,2)"}},
        {"D11", {"", "=NOSUCHFUNC(1)"}},
        {"D12", {"", "=別!A1*2"}},
        {"D13", {"", "=CEILING.MATH(A1,1)"}},  // the engine's CEILING, "_xlfn.CEILING.MATH" in the file
    };
    EXPECT_EQ(formulas, expected);
}

// A number shown as a date or a time in its workbook is one in the report
// too, with the report's format for it; another number is a plain number.
TEST(UnoChangeReport, DatesAndTimesAreListedAsDatesAndTimes) {
    TempDir dir;
    fs::create_directory(dir / "work");
    make_macro_book((dir / "マクロ.ods").string(), edit_macros);
    make_workbook((dir / "work" / "Book1.xlsx").string(), {{"データ", {{"A1", "1"}}}});
    const Ran stamped = run(dir, "Dates.Stamp", "Book1.xlsx");
    ASSERT_EQ(stamped.summary.end, RunEnd::finished);
    const auto formats = formats_after(path_from_utf8(stamped.summary.change_report));
    // D4 has a date and a time, D5 only a date, D6 only a time. D7 is the counterexample: a plain
    // 1.5 must get no format, although it could be read as a date serial.
    const std::pair<const char*, const char*> cases[] = {
        {"D4", "yyyy/mm/dd hh:mm:ss"}, {"D5", "yyyy/mm/dd"}, {"D6", "hh:mm:ss"}, {"D7", ""}};
    for (const auto& [cell, code] : cases) {
        SCOPED_TRACE(cell);
        // Stops here with the cell's name in the trace, before at() could throw on a missing key.
        ASSERT_TRUE(formats.contains(cell));
        EXPECT_EQ(formats.at(cell), code);
    }
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string.
std::string bytes_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Three workbooks; the third has no sheet データ, so that its step fails.
std::vector<std::string> three_books(const fs::path& folder) {
    fs::create_directories(folder);
    for (const char* name : {"Book1.xlsx", "Book2.xlsx"})
        make_workbook((folder / name).string(), {{"データ", {{"A1", "1"}}}, {"削除", {{"A1", "x"}}}});
    // Without データ, getByName raises an error in the macro, which is what the tests rely on for
    // their one failing workbook.
    make_workbook((folder / "Book3.xlsx").string(), {{"別", {{"A1", "1"}}}});
    return {"Book1.xlsx", "Book2.xlsx", "Book3.xlsx"};
}

// The callback captures the macro book's path by value because the request is returned and
// outlives this function's local string.
RunRequest edit_request(const TempDir& dir, const fs::path& folder, const std::vector<std::string>& books) {
    const std::string macro_book = (dir / "マクロ.ods").string();
    return {{"Edits.Edit", "", ""},
            "データ",
            books,
            folder,
            {[macro_book] { return std::optional<std::string>(macro_book); }, [](const MacroNames&) {}}};
}

// A trial leaves every byte of the folder as it was; applying it gives the
// workbooks a real run gives.
TEST(UnoTrialRun, WritesNothingAndApplyGivesWhatARunGives) {
    TempDir dir;
    make_macro_book((dir / "マクロ.ods").string(), edit_macros);
    const auto books = three_books(dir / "trial");
    // A second folder with the same three workbooks, so that the real run starts from the same
    // contents as the trial.
    three_books(dir / "real");
    std::map<std::string, std::string> before;
    for (const auto& b : books) before[b] = bytes_of(dir / "trial" / b);
    RunOptions options;
    // Book3 is bound to fail in both the trial and the real run, and that must not cost the other
    // two their changes.
    options.keep_going = true;
    options.backups.settings_folder = dir / "settings";
    RunControl control;
    std::ostringstream out, err;
    const auto host = make_uno_host();
    {
        // The constructor already runs the macros, so the folder is compared with its earlier
        // bytes right after it and before apply, the step that may write there.
        const Trial trial(edit_request(dir, dir / "trial", books), *host, control, options, out, err);
        for (const auto& b : books) EXPECT_EQ(bytes_of(dir / "trial" / b), before[b]) << b;
        // Two of the three: Book3 failed and has nothing to apply.
        EXPECT_EQ(trial.saved(), 2u);
        const ApplyResult applied = trial.apply(options.backups, {});
        EXPECT_EQ(applied.applied, 2u);
    }
    // Uses the same host once the trial has gone out of scope. The summary is not needed, as the
    // files are compared instead.
    controlled_run(edit_request(dir, dir / "real", books), *host, control, options, out, err);
    for (const auto& b : books) {
        const auto applied = read_contents((dir / "trial" / b).string());
        const auto real = read_contents((dir / "real" / b).string());
        // Sheet names and values are compared, not bytes: an .xlsx is a zip package, and two saves
        // of equal contents may still differ in details such as entry times.
        EXPECT_EQ(applied.sheet_names, real.sheet_names) << b;
        EXPECT_EQ(applied.values, real.values) << b;
    }
    EXPECT_EQ(bytes_of(dir / "trial" / "Book3.xlsx"), before["Book3.xlsx"]);
    // The host is still alive at this point, so the engines must have ended with the runs and not
    // through its destructor.
    EXPECT_EQ(child_engine_pids(), std::vector<int>{});
}

// All or nothing: the third workbook fails, the first two get their
// original bytes back.
TEST(UnoTrialRun, AllOrNothingLeavesTheFirstTwoAsTheyWere) {
    TempDir dir;
    make_macro_book((dir / "マクロ.ods").string(), edit_macros);
    const auto books = three_books(dir / "work");
    std::map<std::string, std::string> before;
    // Taken before the run, since these bytes are the only measure of a full restore.
    for (const auto& b : books) before[b] = bytes_of(dir / "work" / b);
    RunOptions options;
    options.all_or_nothing = true;
    options.backups.settings_folder = dir / "settings";
    RunControl control;
    std::ostringstream out, err;
    const auto host = make_uno_host();
    const RunSummary summary =
        controlled_run(edit_request(dir, dir / "work", books), *host, control, options, out, err);
    EXPECT_EQ(summary.end, RunEnd::failed);
    // The count is 2 because only Book1 and Book2 had been saved when Book3 failed.
    EXPECT_THAT(err.str(), ::testing::HasSubstr("2 件のブックを実行前の状態に戻しました。"));
    // Goes through all three, so Book3 must be unchanged as well, although it is not among the two
    // put back.
    for (const auto& b : books) EXPECT_EQ(bytes_of(dir / "work" / b), before[b]) << b;
    EXPECT_EQ(child_engine_pids(), std::vector<int>{});
}

}  // namespace
}  // namespace orvalde::testing

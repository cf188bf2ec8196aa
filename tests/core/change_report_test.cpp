// What the macros changed: the comparison of two reads of a workbook, and
// the run with the scripted engine that reports it on the console and in
// the report beside the log.
#include "core/change_report.hpp"
#include "core/run.hpp"
#include "core/run_log.hpp"
#include "settings/xlsx_reader.hpp"
#include "tests/support/scripted_host.hpp"
#include "tests/support/temp_dir.hpp"
#include "text/package.hpp"
#include "text/utf8.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace orvalde;
using orvalde::testing::ScriptedHost;
using orvalde::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Rows and columns are zero-based, as `cell_name` takes them, so `number(2, 0, "3")` is A3. The
// fourth member separates a number from text holding the same characters.
CellContent number(std::uint32_t row, std::uint32_t column, const std::string& value, const std::string& formula = "") {
    return {row, column, value, true, formula};
}
CellContent text(std::uint32_t row, std::uint32_t column, const std::string& value) {
    return {row, column, value, false, ""};
}
// Differs from `number` in the last member alone, so a test can change how a cell is shown while
// its value stays the same.
CellContent date(std::uint32_t row, std::uint32_t column, const std::string& value) {
    return {row, column, value, true, "", true};
}

// A change as "Sheet!B2 before|formula -> after|formula".
std::vector<std::string> described(const WorkbookChanges& changes) {
    // Flattening to strings makes a failed expectation print readable cells. The number and date
    // flags are left out, so a change of type alone reads as "1| -> 1|", and sheets added, removed
    // or renamed have to be checked separately.
    std::vector<std::string> out;
    for (const auto& c : changes.cells)
        out.push_back(c.sheet + "!" + c.cell + " " + c.before.value + "|" + c.before.formula + " -> " + c.after.value +
                      "|" + c.after.formula);
    return out;
}

}  // namespace

TEST(ChangeReport, CellNames) {
    // Column letters count in base 26 without a zero digit, so the cases sit on the carries: 25 is
    // Z, 26 is AA, 51 is AZ and 52 is BA. The last one is the bottom right cell of an xlsx sheet:
    // X, F, D give 24*676 + 6*26 + 4 = 16384, which is index 16383.
    const std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string>> cases = {
        {0, 0, "A1"}, {9, 25, "Z10"}, {0, 26, "AA1"}, {0, 51, "AZ1"}, {0, 52, "BA1"}, {1048575, 16383, "XFD1048576"}};
    for (const auto& [row, column, name] : cases) EXPECT_EQ(cell_name(row, column), name);
}

TEST(ChangeReport, CellsComparedOneByOne) {
    struct Case {
        const char* what;
        std::vector<CellContent> before, after;
        std::vector<std::string> changes;
    };
    // A cell counts as changed when its value, its formula or its being a number or text differs;
    // a new date format over the same value does not count, so A1 is missing from the date case. A
    // cell present on one side is compared with an empty one. Cells are paired by position and not
    // by their place in the list, which the last case shows by swapping the order between the two
    // reads.
    const std::vector<Case> cases = {
        {"nothing changed", {number(0, 0, "1"), text(0, 1, "x")}, {number(0, 0, "1"), text(0, 1, "x")}, {}},
        {"a value", {number(0, 0, "1"), number(2, 0, "3")}, {number(0, 0, "1"), number(2, 0, "4")}, {"S!A3 3| -> 4|"}},
        {"a formula with the same result",
         {number(0, 0, "2", "=1+1")},
         {number(0, 0, "2", "=2*1")},
         {"S!A1 2|=1+1 -> 2|=2*1"}},
        {"the number 1 and the text 1", {number(0, 0, "1")}, {text(0, 0, "1")}, {"S!A1 1| -> 1|"}},
        {"a number now shown as a date, and a date's value",
         {number(0, 0, "46390"), date(1, 0, "46390")},
         {date(0, 0, "46390"), date(1, 0, "46391")},
         {"S!A2 46390| -> 46391|"}},
        {"filled and emptied", {text(0, 1, "gone")}, {text(4, 2, "new")}, {"S!B1 gone| -> |", "S!C5 | -> new|"}},
        {"engine order is not row order",
         {text(1, 0, "b"), text(0, 0, "a")},
         {text(0, 0, "a"), text(1, 0, "B")},
         {"S!A2 b| -> B|"}},
    };
    for (const auto& c : cases) {
        // Both reads hold one sheet of the same name, neither marked too big, so the cell lists
        // alone decide the result.
        const auto changes = compare_cells({{"S", false, c.before}}, {{"S", false, c.after}});
        EXPECT_EQ(described(changes), c.changes) << c.what;
        // `any()` has to agree with the list, in the unchanged case as well.
        EXPECT_EQ(changes.any(), !c.changes.empty()) << c.what;
    }
}

TEST(ChangeReport, SheetsAddedRemovedRenamedAndTooBig) {
    // The members are the sheet's name, whether it is too big to compare, and its cells. `big`
    // carries no cells because the flag already rules out comparing them.
    const SheetCells a{"A", false, {text(0, 0, "a")}}, b{"B", false, {text(0, 0, "b")}};
    const SheetCells big{"Big", true, {}};

    auto removed = compare_cells({a, b}, {a});
    EXPECT_THAT(removed.sheets_removed, ElementsAre("B"));
    EXPECT_TRUE(removed.cells.empty());  // a removed sheet's cells are not listed
    // The note gives the cell count even when it is 0, as long as something else about the
    // workbook changed.
    EXPECT_EQ(change_note(removed), "（変更 0 セル、シート削除 1）");

    auto added = compare_cells({a}, {a, b});
    EXPECT_THAT(added.sheets_added, ElementsAre("B"));
    // As with a removed sheet, the contents of an added one are not reported cell by cell.
    EXPECT_TRUE(added.cells.empty());

    // Same place, new name: renamed, and its cells compared under the new name.
    auto renamed = compare_cells({a, b}, {a, {"C", false, {text(0, 0, "c")}}});
    // Must stop the test on failure, since the next lines read element 0.
    ASSERT_EQ(renamed.sheets_renamed.size(), 1u);
    EXPECT_EQ(renamed.sheets_renamed[0].from, "B");
    EXPECT_EQ(renamed.sheets_renamed[0].to, "C");
    EXPECT_THAT(described(renamed), ElementsAre("C!A1 b| -> c|"));
    EXPECT_TRUE(renamed.sheets_added.empty() && renamed.sheets_removed.empty());

    // With the count changed, places say nothing: one removed, two added.
    auto replaced = compare_cells({a, b}, {a, {"C", false, {}}, {"D", false, {}}});
    EXPECT_THAT(replaced.sheets_removed, ElementsAre("B"));
    EXPECT_THAT(replaced.sheets_added, ElementsAre("C", "D"));

    // Too big before or after: not compared, no cells.
    auto grown = compare_cells({a, {"Big", false, {text(0, 0, "x")}}}, {a, big});
    EXPECT_THAT(grown.not_compared, ElementsAre("Big"));
    EXPECT_TRUE(grown.cells.empty());
    // A sheet that was not compared is no known change, so `any()` stays false. Whoever needs to
    // tell "unchanged" from "unknown" has to look at `not_compared` too, as the note does here by
    // leaving out the cell count.
    EXPECT_FALSE(grown.any());
    EXPECT_EQ(change_note(grown), "（比較していないシート 1）");
}

namespace {

const std::string kBook = "/books/PERSONAL.ods";
const fs::path kFolder = "/work/folder";

// The scripted host keys its contents and records its reads by absolute UTF-8 path, while the
// run's list holds bare names; this turns one into the other.
std::string in_folder(const std::string& name) { return path_to_utf8(fs::absolute(kFolder / name)); }

// Writes three cells of Data and deletes the sheet Old; a workbook without
// them it leaves alone.
void three_cells_and_a_sheet(std::vector<SheetCells>& sheets) {
    // Reads element 0 without a check, so the workbook must have at least one sheet.
    if (sheets[0].name != "Data") return;
    auto& data = sheets[0].cells;
    // Relies on A1 being the first cell that `Harness` puts into Data.
    data[0].value = "10";                         // A1: 1 -> 10
    data.push_back(number(0, 2, "12", "=A1+2"));  // C1 new
    data.push_back(text(3, 0, "済"));             // A4 new
    std::erase_if(sheets, [](const SheetCells& s) { return s.name == "Old"; });
}

// One scripted run. A test adjusts `host`, `options` and `list` first, then calls `run()`, and
// only then reads `summary`, `out` and `err`. The log and the report lie under `settings`, so they
// have to be read while the harness is alive.
struct Harness {
    ScriptedHost host;
    RunControl control;
    RunOptions options;
    TempDir settings{"orvalde-change-settings"};
    std::ostringstream out, err;
    std::vector<std::string> list{"Book1.xlsx", "Book2.xlsx"};
    RunSummary summary;

    Harness() {
        options.log_folder = settings / "logs";
        // Book1 alone gets contents here: Data with A1 = 1, and an empty sheet Old for the macro
        // to delete. Book2 has none of its own, which makes it the unchanged workbook of these
        // tests.
        host.contents[in_folder("Book1.xlsx")] = {{"Data", false, {number(0, 0, "1")}}, {"Old", false, {}}};
        host.macro_edits["Edit"] = three_cells_and_a_sheet;
    }
    void run() {
        // Built at the time of the call, so names pushed onto `list` after construction are part
        // of the run. Of the two callbacks, the first answers with `kBook` and the second ignores
        // the macro names it is given.
        const RunRequest request{{"Edit", "", ""},
                                 "",
                                 list,
                                 kFolder,
                                 {[] { return std::optional<std::string>(kBook); }, [](const MacroNames&) {}}};
        summary = controlled_run(request, host, control, options, out, err);
    }
    // The report's first sheet, rows 2 to 9, columns A to H; "" past the end.
    std::vector<std::vector<std::string>> report_rows() const {
        std::vector<std::string> refs;
        // Row by row, eight columns each, which gives 64 references; the slicing below depends on
        // this order. Row 1 is skipped because it holds the headings.
        for (int row = 2; row <= 9; ++row)
            for (char column = 'A'; column <= 'H'; ++column) refs.push_back(column + std::to_string(row));
        const auto cells = settings::xlsx::read_active_sheet_cells(summary.change_report, refs);
        std::vector<std::vector<std::string>> rows;
        for (std::size_t i = 0; i < cells.size(); i += 8) {
            std::vector<std::string> row(cells.begin() + static_cast<long>(i),
                                         cells.begin() + static_cast<long>(i + 8));
            // The first wholly empty row ends the report, so callers get the rows that are filled
            // and not always eight. A blank row in between would hide those after it.
            if (std::all_of(row.begin(), row.end(), [](const std::string& c) { return c.empty(); })) break;
            rows.push_back(row);
        }
        return rows;
    }
};

using Row = std::vector<std::string>;

// A sheet of the report below its headings, each row's columns A to H as
// text (the report's texts are inline).
std::vector<Row> sheet_rows(const package::Package& package, const std::string& part) {
    using package::child;
    using package::each;
    const pugi::xml_document sheet = package.xml(part);
    std::vector<Row> rows;
    each(child(sheet.document_element(), "sheetData"), "row", [&](pugi::xml_node row) {
        // Starts with eight empty texts, so a cell that is absent from the XML still keeps its
        // column.
        Row cells(8);
        each(row, "c", [&](pugi::xml_node c) {
            const pugi::xml_node inline_text = child(child(c, "is"), "t");
            // The column comes from the first letter of the reference: "C5" gives 'C' - 'A' = 2.
            // This holds for one-letter columns; a letter past H, or a missing reference, makes
            // `at` throw. Texts are read from `is/t`, and numbers, which have no inline text, from
            // `v`.
            cells.at(static_cast<std::size_t>(c.attribute("r").value()[0] - 'A')) =
                inline_text ? inline_text.text().get() : child(c, "v").text().get();
        });
        rows.push_back(cells);
    });
    // Drops the headings. The check is needed because erasing from an empty vector is undefined.
    if (!rows.empty()) rows.erase(rows.begin());
    return rows;
}

// The report's sheet 集計.
std::vector<Row> totals_rows(const std::string& report) {
    // 集計 follows the sheets of changes, so it is the second part only while the changes fit on one
    // sheet.
    return sheet_rows(package::Package::open_file(path_from_utf8(report)), "xl/worksheets/sheet2.xml");
}

}  // namespace

TEST(ChangeReport, TheRunCountsOnTheConsoleAndWritesTheReportBesideTheLog) {
    Harness h;
    h.run();
    // Book1's note counts C1 and A4, which were filled, along with A1, which was altered. An
    // unchanged workbook gets a plain OK without a note.
    EXPECT_EQ(h.out.str(),
              "マクロを実行しています.......\n"
              "Book1.xlsx .......OK（変更 3 セル、シート削除 1）\n"
              "Book2.xlsx .......OK\n"
              "マクロの実行が完了しました\n"
              "変更の一覧: " +
                  h.summary.change_report + "\n");
    EXPECT_EQ(h.err.str(), "");
    // Read before the macros and after them, in the workbook's own lane.
    EXPECT_THAT(h.host.cell_reads, ElementsAre(in_folder("Book1.xlsx"), in_folder("Book1.xlsx"),
                                               in_folder("Book2.xlsx"), in_folder("Book2.xlsx")));
    const fs::path report = path_from_utf8(h.summary.change_report);
    EXPECT_EQ(report, fs::path(path_from_utf8(h.summary.log_file)).replace_extension().string() + "-changes.xlsx");
    // Changes to sheets come before changes to cells, and the cells run by row and then column:
    // A1, C1, A4. Columns E and F hold the value and formula before, G and H those after. A cell
    // that was empty before is marked 入力, one that had a value 変更.
    EXPECT_THAT(h.report_rows(), ElementsAre(Row{"Book1.xlsx", "Old", "", "シート削除", "Old", "", "", ""},
                                             Row{"Book1.xlsx", "Data", "A1", "変更", "1", "", "10", ""},
                                             Row{"Book1.xlsx", "Data", "C1", "入力", "", "", "12", "=A1+2"},
                                             Row{"Book1.xlsx", "Data", "A4", "入力", "", "", "済", ""}));
    // Book2 has an entry although nothing in it changed.
    ASSERT_EQ(h.summary.changes.size(), 2u);
    EXPECT_EQ(h.summary.changes[0].cells, 3u);
    EXPECT_EQ(h.summary.changes[0].sheets, 1u);
    EXPECT_EQ(h.summary.changes[1].cells, 0u);
}

TEST(ChangeReport, AFailedRunReportsWhatItSavedBeforeTheFailure) {
    Harness h;
    // The second save is Book2's. `keep_going` is left alone, so the run ends there.
    h.host.fail_at("save_workbook", 2);
    h.run();
    EXPECT_EQ(h.summary.end, RunEnd::failed);
    ASSERT_EQ(h.summary.changes.size(), 1u);  // Book2 was not saved: nothing of it changed
    // Book1's deleted sheet and its three cells.
    EXPECT_EQ(h.report_rows().size(), 4u);
    EXPECT_THAT(summary_lines(h.summary), ::testing::Contains("変更の一覧: " + h.summary.change_report));
}

// Every workbook of the run is in 集計 with how it ended, the failed one with
// its message beside the changed one's counts.
TEST(ChangeReport, TotalsListEveryWorkbookWithItsResult) {
    Harness h;
    // Without this the run would stop at Book2 and Book3 would have no result to list.
    h.options.keep_going = true;
    h.list.push_back("Book3.xlsx");
    h.host.fail_at("run_macro", 2, "マクロのエラー");
    h.run();
    EXPECT_EQ(h.summary.failures.size(), 1u);
    const std::vector<Row> rows = totals_rows(h.summary.change_report);
    ASSERT_EQ(rows.size(), 3u);
    // Column D is the number of changed cells and column F names the removed sheet.
    EXPECT_EQ(rows[0], (Row{"Book1.xlsx", "OK", "", "3", "", "Old", "", ""}));
    EXPECT_EQ(rows[1][0], "Book2.xlsx");
    EXPECT_EQ(rows[1][1], "失敗");
    // Matched in part, so the test does not depend on any wording placed around the engine's
    // message.
    EXPECT_THAT(rows[1][2], HasSubstr("マクロのエラー"));
    EXPECT_EQ(rows[2], (Row{"Book3.xlsx", "OK", "", "0", "", "", "", ""}));
}

TEST(ChangeReport, ReadFailuresBoundsAndTheOptionOff) {
    {
        // A read that fails leaves the workbook's work alone; the report says why.
        Harness h;
        // The first read is the one of Book1 before its macros, so there is nothing to compare the
        // later state with.
        h.host.fail_at("read_cells", 1, "読めない");
        h.run();
        EXPECT_EQ(h.summary.end, RunEnd::finished);
        EXPECT_EQ(h.summary.ok, 2u);
        EXPECT_FALSE(h.summary.changes[0].compared_all);
        EXPECT_THAT(h.out.str(), HasSubstr("Book1.xlsx .......OK（変更は比較していません）"));
        // The reason goes into column E, where a cell's earlier value would stand.
        EXPECT_THAT(h.report_rows(), ElementsAre(Row{"Book1.xlsx", "", "", "比較せず", "読めない", "", "", ""}));
    }
    {
        Harness h;
        // With a bound of 0, the one cell of Data is already too many. The deletion of Old is
        // still reported, since that needs no cells to be compared.
        h.options.compare_bound = 0;
        h.run();
        EXPECT_THAT(h.out.str(),
                    HasSubstr("Book1.xlsx .......OK（変更 0 セル、シート削除 1、比較していないシート 1）"));
        EXPECT_THAT(h.out.str(), HasSubstr("変更の一覧: " + h.summary.change_report));
        EXPECT_THAT(h.report_rows(),
                    ElementsAre(Row{"Book1.xlsx", "Old", "", "シート削除", "Old", "", "", ""},
                                Row{"Book1.xlsx", "Data", "", "比較せず",
                                    "比べるセルの上限（0 セル）を超えるため比較していません", "", "", ""}));
    }
    {
        Harness h;
        h.options.compare_cells = false;
        h.run();
        // With the option off the workbooks are not even read, so no report is written and the
        // console line has no note.
        EXPECT_TRUE(h.host.cell_reads.empty());
        EXPECT_EQ(h.summary.change_report, "");
        EXPECT_THAT(h.out.str(), HasSubstr("Book1.xlsx .......OK\n"));
    }
}

// A report is named after its run's log and removed with it.
TEST(ChangeReport, ReportsGoWithTheirLogs) {
    TempDir folder("orvalde-logs");
    for (const char* name : {"run-20200101-000000-000", "run-20200101-000001-000"}) {
        // The stream is a temporary, so the file is closed at the end of the statement, before
        // `RunLog` looks at the folder.
        std::ofstream(folder / (std::string(name) + ".log")) << "old\n";
        std::ofstream(folder / (std::string(name) + "-changes.xlsx")) << "old";
    }
    // The limit of 2 includes the log of the new run: with two old ones present, the older goes
    // and the newer stays.
    const RunLog log(folder.path(), 2);
    EXPECT_FALSE(fs::exists(folder / "run-20200101-000000-000-changes.xlsx"));
    EXPECT_TRUE(fs::exists(folder / "run-20200101-000001-000-changes.xlsx"));
    EXPECT_EQ(change_report_file(log.file()).filename().string(), log.file().stem().string() + "-changes.xlsx");
}

// More changes than a sheet has rows go on in 変更 (2) …; past the last
// sheet, its last row says how many were left out, and so does the number
// returned for the console. 集計 comes after them all.
TEST(ChangeReport, ChangesBeyondASheetsLastRowGoOnInFurtherSheetsThenAreCounted) {
    const struct {
        std::uint32_t changes;
        std::vector<std::string> sheets;
        std::size_t left_out;
        std::string last;  // column A of the last sheet of changes' last row
    } cases[] = {
        {4, {"変更", "集計"}, 0, "a.xlsx"},
        {9, {"変更", "変更 (2)", "集計"}, 0, "a.xlsx"},
        {60,
         {"変更", "変更 (2)", "変更 (3)", "変更 (4)", "変更 (5)", "変更 (6)", "変更 (7)", "変更 (8)", "変更 (9)",
          "変更 (10)", "集計"},
         60 - 9 * 5 - 4,
         "（これより後の 11 行は載せきれないため省略しました）"},
    };
    // The last argument of `write_change_report` below is 5, the rows a sheet takes under its
    // headings. 9 changes fill 5 + 4 over two sheets. 60 exceed the ten sheets: nine full ones
    // take 45 and the tenth takes 4, because its fifth row is the notice, which leaves 60 - 45 - 4
    // = 11 out.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.changes);
        TempDir folder;
        WorkbookChanges changes{"a.xlsx", {}, {}, {}, {}, {}, ""};
        for (std::uint32_t row = 0; row < c.changes; ++row) {
            CellContent after;
            after.value = "x";
            changes.cells.push_back({"S", cell_name(row, 0), {}, after});
        }
        const fs::path file = folder / "report.xlsx";
        EXPECT_EQ(write_change_report(file, {changes}, {}, 30'000, 5), c.left_out);
        const package::Package package = package::Package::open_file(file);
        std::vector<std::string> names;
        package::each(package::child(package.xml("xl/workbook.xml").document_element(), "sheets"), "sheet",
                      [&](pugi::xml_node sheet) { names.emplace_back(sheet.attribute("name").value()); });
        EXPECT_EQ(names, c.sheets);
        // Every change once, in order, over the sheets of changes.
        std::vector<std::string> cells;
        std::string last;
        // Stops before the last name, which is 集計. Parts are numbered from 1 in the order of the
        // sheets, so part i belongs to `names[i - 1]`.
        for (std::size_t i = 1; i < names.size(); ++i) {
            const auto rows = sheet_rows(package, "xl/worksheets/sheet" + std::to_string(i) + ".xml");
            for (const auto& row : rows)
                if (!row[2].empty()) cells.push_back(row[2]);
            // Overwritten sheet by sheet, so it ends up as column A of the final row of changes:
            // the workbook's name, or the notice if rows were left out. The notice has no cell
            // name in column C and so stays out of `cells`.
            if (!rows.empty()) last = rows.back()[0];
        }
        std::vector<std::string> expected;
        // What was left out is the tail: for 60 changes, A1 to A49 must be there.
        for (std::uint32_t row = 0; row < c.changes - c.left_out; ++row) expected.push_back(cell_name(row, 0));
        EXPECT_EQ(cells, expected);
        EXPECT_EQ(last, c.last);
        // One workbook gives one row of totals, however many sheets its changes take.
        EXPECT_EQ(sheet_rows(package, "xl/worksheets/sheet" + std::to_string(names.size()) + ".xml").size(), 1u);
    }
}

// The run's changes wait in a file, not in memory: the workbooks come back
// without their cells, which are read back whole and in order as the
// report is written.
TEST(ChangeReport, CellsWaitInAFileAndComeBackWholeInTheReport) {
    ChangeReport report(30'000);
    std::vector<WorkbookChanges> added;
    for (const char* name : {"a.xlsx", "b.xlsx"}) {
        WorkbookChanges w{name, {}, {"新"}, {}, {}, {}, ""};
        for (std::uint32_t row = 0; row < 3; ++row) {
            // The three rows differ in formula, date flag and length of the earlier text (0, 40
            // and 80 characters), so a field that is lost or shifted on the way through the file
            // shows up in the comparison.
            CellContent after = number(row, 1, std::to_string(46390 + row), row == 1 ? "=B1+1" : "");
            after.is_date = row != 2;
            w.cells.push_back({"データ", cell_name(row, 1), text(row, 1, std::string(row * 40, 'x')), after});
        }
        report.add(w);
        // Keeps the full cells for comparison, as `workbooks()` hands them back without.
        added.push_back(w);
    }
    const auto held = report.workbooks();
    ASSERT_EQ(held.size(), 2u);
    for (std::size_t i = 0; i < held.size(); ++i) {
        EXPECT_TRUE(held[i].cells.empty());
        // The count outlives the cells, so notes and totals need not read the file.
        EXPECT_EQ(held[i].cell_count(), 3u);
        EXPECT_EQ(held[i].sheets_added, added[i].sheets_added);
        std::vector<CellChange> back;
        // The index is the workbook's place in the order of `add`.
        report.each_cell(i, [&](const CellChange& c) { back.push_back(c); });
        ASSERT_EQ(back.size(), added[i].cells.size());
        for (std::size_t c = 0; c < back.size(); ++c) {
            EXPECT_EQ(back[c].sheet, added[i].cells[c].sheet);
            EXPECT_EQ(back[c].cell, added[i].cells[c].cell);
            EXPECT_EQ(back[c].before, added[i].cells[c].before);
            EXPECT_EQ(back[c].after, added[i].cells[c].after);
        }
    }
    EXPECT_EQ(change_note(held[0]), "（変更 3 セル、シート追加 1）");
    TempDir folder;
    // Runs after `each_cell` has gone through both workbooks, so reading the cells back must not
    // use them up.
    EXPECT_EQ(write_change_report(folder / "report.xlsx", report), 0u);
    const auto rows = sheet_rows(package::Package::open_file(folder / "report.xlsx"), "xl/worksheets/sheet1.xml");
    ASSERT_EQ(rows.size(), 8u);  // a sheet added and three cells, twice
    // Row 0 is the added sheet, so a.xlsx's cells start at row 1. The earlier text of B1 is empty,
    // which makes it 入力 and not 変更. The date appears as its plain number because the stored value
    // is read, not its format.
    EXPECT_EQ(rows[1], (Row{"a.xlsx", "データ", "B1", "入力", "", "", "46390", ""}));
    EXPECT_EQ(rows[7], (Row{"b.xlsx", "データ", "B3", "変更", std::string(80, 'x'), "", "46392", ""}));
    EXPECT_EQ(totals_rows(path_to_utf8(folder / "report.xlsx")).at(1).at(3), "3");
}

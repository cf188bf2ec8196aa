// Whole batch runs on a real engine, in a temporary working folder.
#include "core/macros_command.hpp"
#include "core/run.hpp"
#include "excel/uno/uno_host.hpp"
#include "excel/forwarding_host.hpp"
#include "tests/support/package_fixture.hpp"
#include "tests/support/plain_run.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/uno_fixtures.hpp"
#include "tests/excel/uno/test_books.hpp"
#include "tests/support/temp_dir.hpp"
#include "text/package.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <signal.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <functional>
#include <map>
#include <sstream>

namespace orvalde::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::ThrowsMessage;

const std::string start_line = "マクロを実行しています.......\n";
const std::string end_line = "マクロの実行が完了しました\n";

// Passes every call on; kills the engine just before the given target is
// opened, as a crash of the engine would.
class CrashingHost : public ForwardingHost {
public:
    CrashingHost(ExcelHost& inner, std::string victim) : ForwardingHost(inner), victim_(std::move(victim)) {}
    WorkbookHandle open_workbook(InstanceHandle i, const std::string& path) override {
        if (fs::path(path).filename() == victim_)
            for (int pid : child_engine_pids()) ::kill(pid, SIGKILL);
        return inner_.open_workbook(i, path);
    }

private:
    std::string victim_;
};

class BatchRunTest : public ::testing::Test {
public:
    void SetUp() override {
        fs::create_directory(dir / "work");
        fs::create_directory(dir / "book");
        add_macro_book("マクロ.ods", test_macros);
        macro_book = book_path();
    }
    void TearDown() override {
        EXPECT_EQ(child_engine_pids(), std::vector<int>{});
        // Macro books are never changed on disk, and nothing is left beside them.
        for (const auto& [path, bytes] : macro_books) EXPECT_EQ(file_bytes(path), bytes) << path;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "book"), fs::directory_iterator()),
                  static_cast<std::ptrdiff_t>(macro_books.size()));
        for (const auto& e : fs::directory_iterator(dir / "work"))
            EXPECT_FALSE(e.path().filename().string().starts_with(".~lock.") &&
                         file_bytes(e.path()).find("otherhost") == std::string::npos)
                << e.path();
    }

    std::string book_path() const { return (dir / "book" / "マクロ.ods").string(); }
    // A macro book in book/: an .ods with Basic modules, or an .xlsm whose
    // Basic runs in VBA mode throughout (a VBA project).
    std::string add_macro_book(const std::string& name, const std::vector<MacroModule>& modules) {
        const fs::path path = dir / "book" / name;
        if (path.extension() == ".xlsm")
            make_vba_workbook(path.string(), {{"Sheet1", {}}}, modules);
        else
            make_macro_book(path.string(), modules);
        macro_books[path] = file_bytes(path);
        return path.string();
    }
    std::string target(const std::string& name) const { return (dir / "work" / name).string(); }
    void make_target(const std::string& name, const std::string& a1 = "") {
        make_workbook(target(name), {{"表紙", {{"A1", "cover"}}}, {"データ", {{"A1", a1}}}});
    }

    // Runs the batch on sheet データ of the targets in work/.
    void run(ExcelHost& host, const MacroNames& names, const std::vector<std::string>& run_list) {
        out.str("");
        err.str("");
        RunSettings settings;
        settings.resolve_macro_book_path = [this] { return std::optional<std::string>(macro_book); };
        settings.save_macro_names = [](const MacroNames&) {};
        run_or_throw({names, "データ", run_list, dir / "work", settings}, host, out, err);
    }

    TempDir dir;
    std::map<fs::path, std::string> macro_books;  // -> their bytes
    std::string macro_book;                       // the one the run uses
    std::ostringstream out, err;
};

TEST_F(BatchRunTest, MacrosChangeTheChosenSheetOfEveryTargetWhichKeepsItsFormat) {
    const std::vector<std::string> targets = {"Book1.xlsx", "古い帳簿.xls", "集計 2026.xlsm"};
    for (const auto& t : targets) make_target(t);
    const auto host = make_uno_host();

    EXPECT_NO_THROW(run(*host, {"MarkBasic", "Vba1.MarkVba", ""}, targets));

    EXPECT_EQ(out.str(),
              start_line + "Book1.xlsx .......OK\n古い帳簿.xls .......OK\n集計 2026.xlsm .......OK\n" + end_line);
    EXPECT_EQ(err.str(), "");
    for (const auto& t : targets) {
        EXPECT_EQ(read_cell(target(t), "データ", "B2"), "basic:データ") << t;
        EXPECT_EQ(read_cell(target(t), "データ", "C3"), "vba:データ:" + t) << t;
        EXPECT_EQ(read_cell(target(t), "表紙", "B2"), "") << t;
        EXPECT_EQ(read_cell(target(t), "表紙", "A1"), "cover") << t;
    }
    EXPECT_EQ(workbook_format(target(targets[0])), "xlsx");
    EXPECT_EQ(workbook_format(target(targets[1])), "xls");
    EXPECT_EQ(workbook_format(target(targets[2])), "xlsm");
}

// A workbook no macro changed is not written at all: its file stays as it
// was, byte for byte and in time, whatever its format. One that a macro
// changed and changed back is saved as any other.
// Macros named in Japanese run from a plain Basic module that starts with
// Option Compatible; without it the engine's Basic does not read the name,
// and the message says so, naming the module and the name, for every macro
// of the library.
TEST_F(BatchRunTest, MacrosNamedInJapaneseRunOrFailSayingWhy) {
    const std::string write_b2 =
        "    StarDesktop.CurrentComponent.Sheets.getByName(\"データ\").getCellRangeByName(\"B2\").String = \"済\"\n";
    const auto host = make_uno_host();
    macro_book = add_macro_book("互換.ods", {{"集計", "Option Compatible\nSub 合計\n" + write_b2 + "End Sub\n"}});
    make_target("A.xlsx");
    run(*host, {"集計.合計", "", ""}, {"A.xlsx"});
    EXPECT_EQ(out.str(), start_line + "A.xlsx .......OK\n" + end_line);
    EXPECT_EQ(read_cell(target("A.xlsx"), "データ", "B2"), "済");

    macro_book = add_macro_book("素の.ods", {{"Plain", "Sub 合計\n" + write_b2 + "End Sub\nSub Ascii\nEnd Sub\n"}});
    for (const char* macro : {"合計", "Ascii"}) {
        SCOPED_TRACE(macro);
        EXPECT_THAT(
            [&] {
                run(*host, {macro, "", ""}, {"A.xlsx"});
            },
            ThrowsMessage<ExcelError>(AllOf(HasSubstr("モジュール「Standard.Plain」の「合計」"),
                                            HasSubstr("Option Compatible"),
                                            HasSubstr("ライブラリ「Standard」のマクロはどれも実行できません"))));
    }
}

TEST_F(BatchRunTest, AWorkbookNoMacroChangedIsNotWritten) {
    std::vector<MacroModule> modules = test_macros;
    modules.push_back(
        {"Idle",
         "Sub Nothing\nEnd Sub\n"
         "Sub WriteBack\n"
         "    Dim cell As Object, before As String\n"
         "    cell = StarDesktop.CurrentComponent.Sheets.getByName(\"データ\").getCellRangeByName(\"A1\")\n"
         "    before = cell.String\n"
         "    cell.String = \"x\"\n"
         "    cell.String = before\n"
         "End Sub\n"});
    macro_book = add_macro_book("何もしない.ods", modules);
    const std::vector<std::string> targets = {"Book1.xlsx", "古い帳簿.xls", "集計 2026.xlsm"};
    for (const auto& t : targets) make_target(t, "元");
    std::map<std::string, std::pair<std::string, fs::file_time_type>> before;
    for (const auto& t : targets) before[t] = {file_bytes(target(t)), fs::last_write_time(target(t))};
    const auto host = make_uno_host();

    run(*host, {"Nothing", "", ""}, targets);
    EXPECT_EQ(out.str(), start_line + "Book1.xlsx .......OK（変更なし）\n古い帳簿.xls .......OK（変更なし）\n" +
                             "集計 2026.xlsm .......OK（変更なし）\n" + end_line);
    for (const auto& t : targets) {
        EXPECT_EQ(file_bytes(target(t)), before[t].first) << t;
        EXPECT_EQ(fs::last_write_time(target(t)), before[t].second) << t;
    }

    // A cell written and put back: the engine calls the workbook changed,
    // but there is nothing to write into the file.
    run(*host, {"WriteBack", "", ""}, {"Book1.xlsx"});
    EXPECT_EQ(out.str(), start_line + "Book1.xlsx .......OK\n" + end_line);
    EXPECT_EQ(file_bytes(target("Book1.xlsx")), before["Book1.xlsx"].first);
    EXPECT_EQ(fs::last_write_time(target("Book1.xlsx")), before["Book1.xlsx"].second);
}

// Every part of the package at `path` but those `changed` is as in `before`.
void expect_other_parts_kept(const std::string& path, const std::string& before, const std::set<std::string>& changed) {
    const auto original = package::Package::open_bytes(before);
    for (const auto& part : original.part_names()) {
        if (!changed.contains(part)) {
            EXPECT_EQ(read_part(path, part), original.read(part)) << part;
        }
    }
}

// What openpyxl prints of a cell with `script`, given the path, the sheet's
// name and the cell's reference as sys.argv[1:].
std::string by_openpyxl(const std::string& script, const std::string& path, const std::string& sheet,
                        const std::string& cell) {
    const std::string command = "/usr/bin/python3 -c \"import openpyxl,sys\n" + script + "\" '" + path + "' '" + sheet +
                                "' '" + cell + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char chunk[256];
    while (pipe && std::fgets(chunk, sizeof chunk, pipe)) out += chunk;
    if (pipe) ::pclose(pipe);
    return out;
}

// What a reader other than the engine finds in a cell: openpyxl's value and,
// for a formula, the result stored with it.
std::string read_by_openpyxl(const std::string& path, const std::string& sheet, const std::string& cell) {
    return by_openpyxl(
        "f=openpyxl.load_workbook(sys.argv[1])[sys.argv[2]][sys.argv[3]].value\n"
        "v=openpyxl.load_workbook(sys.argv[1],data_only=True)[sys.argv[2]][sys.argv[3]].value\n"
        "print(f if f==v else '%s -> %s' % (f, v), end='')",
        path, sheet, cell);
}

// A macro that changes only cells has just those written into the file: a
// number over a number, a new text, a new formula and the result it gives,
// a formula whose result is an error; every other part of the package stays
// byte for byte (the fonts of Japanese text, the workbook's structure
// protection with them).
TEST_F(BatchRunTest, CellsTheMacrosChangedAreWrittenIntoTheFileAndAllElseStays) {
    std::vector<MacroModule> modules = test_macros;
    modules.push_back({"Cells",
                       "Sub WriteCells\n"
                       "    Dim sheet As Object\n"
                       "    sheet = StarDesktop.CurrentComponent.Sheets.getByName(\"データ\")\n"
                       "    sheet.getCellRangeByName(\"B2\").Value = 13\n"
                       "    sheet.getCellRangeByName(\"B5\").Value = 4.25\n"
                       "    sheet.getCellRangeByName(\"C5\").String = \"新しい値\"\n"
                       "    sheet.getCellRangeByName(\"D5\").Formula = \"=B2*2\"\n"
                       "    sheet.getCellRangeByName(\"E5\").Formula = \"=SQRT(-1)\"\n"
                       "End Sub\n"});
    macro_book = add_macro_book("セル.ods", modules);
    const auto host = make_uno_host();
    for (const char* font : {"ＭＳ Ｐゴシック", "游ゴシック"}) {
        SCOPED_TRACE(font);
        const std::string path = target("和文.xlsx");
        write_font_workbook(path, font, true);
        edit_part(path, "xl/workbook.xml", [](std::string& xml) {
            replace_once(xml, "<bookViews>", R"(<workbookProtection lockStructure="1"/><bookViews>)");
        });
        const std::string before = file_bytes(path);
        run(*host, {"WriteCells", "", ""}, {"和文.xlsx"});
        EXPECT_EQ(out.str(), start_line + "和文.xlsx .......OK\n" + end_line);
        EXPECT_EQ(err.str(), "");

        const std::string after = file_bytes(path);
        expect_other_parts_kept(path, before, {"xl/worksheets/sheet2.xml", "xl/workbook.xml"});
        EXPECT_THAT(read_part(path, "xl/workbook.xml"), HasSubstr(R"(<workbookProtection lockStructure="1"/>)"));
        EXPECT_EQ(read_by_openpyxl(path, "データ", "B2"), "13");
        EXPECT_EQ(read_by_openpyxl(path, "データ", "B5"), "4.25");
        EXPECT_EQ(read_by_openpyxl(path, "データ", "C5"), "新しい値");
        EXPECT_EQ(read_by_openpyxl(path, "データ", "D5"), "=B2*2 -> 26");
        // The engine's own error (Err:502) as the error the format has.
        EXPECT_EQ(read_by_openpyxl(path, "データ", "E5"), "=SQRT(-1) -> #VALUE!");
        EXPECT_THAT(read_part(path, "xl/worksheets/sheet2.xml"), HasSubstr(R"(t="e"><f>SQRT(-1)</f><v>#VALUE!</v>)"));
        EXPECT_EQ(read_by_openpyxl(path, "データ", "A1"), "売上");
        EXPECT_EQ(read_cell(path, "データ", "D5"), "26");
        EXPECT_EQ(read_cell(path, "データ", "C5"), "新しい値");
    }
}

// The number format openpyxl finds on a cell.
std::string number_format_by_openpyxl(const std::string& path, const std::string& sheet, const std::string& cell) {
    return by_openpyxl("print(openpyxl.load_workbook(sys.argv[1])[sys.argv[2]][sys.argv[3]].number_format, end='')",
                       path, sheet, cell);
}

// A date written as a macro writes one takes a date format, as the engine
// shows it: written into the file with the cell, the rest of the package as
// it was. A number format set on a cell the macros did not write is kept
// too, by the engine's save.
TEST_F(BatchRunTest, ADateAMacroWritesIsWrittenWithItsFormat) {
    std::vector<MacroModule> modules = test_macros;
    modules.push_back({"Dates",
                       "Option VBASupport 1\n"
                       "Sub Stamp\n"
                       "    ActiveWorkbook.Worksheets(\"データ\").Range(\"B5\").Value = \"2027-01-03 21:26:56\"\n"
                       "    ActiveWorkbook.Worksheets(\"データ\").Range(\"C5\").Value = 1.5\n"
                       "    ActiveWorkbook.Worksheets(\"データ\").Range(\"C5\").NumberFormat = \"0.00\"\n"
                       "End Sub\n"
                       "Sub Shape\n"
                       "    ActiveWorkbook.Worksheets(\"データ\").Range(\"C6\").Value = 2\n"
                       "    ActiveWorkbook.Worksheets(\"データ\").Range(\"E9\").NumberFormat = \"0.00\"\n"
                       "End Sub\n"});
    macro_book = add_macro_book("日付.ods", modules);
    const auto host = make_uno_host();
    const std::string path = target("和文.xlsx");
    write_font_workbook(path, "ＭＳ Ｐゴシック", true);
    const std::string before = file_bytes(path);
    run(*host, {"Stamp", "", ""}, {"和文.xlsx"});
    EXPECT_EQ(out.str(), start_line + "和文.xlsx .......OK\n" + end_line);
    expect_other_parts_kept(path, before, {"xl/worksheets/sheet2.xml", "xl/styles.xml"});
    EXPECT_EQ(read_by_openpyxl(path, "データ", "B5"), "2027-01-03 21:26:56");
    EXPECT_THAT(number_format_by_openpyxl(path, "データ", "B5"), AllOf(HasSubstr("yy"), HasSubstr("hh:mm")));
    EXPECT_EQ(number_format_by_openpyxl(path, "データ", "C5"), "0.00");
    EXPECT_EQ(read_cell(path, "データ", "B5"), "01/03/27 09:26 PM") << "the engine reads it back as a date";
    make_target("古い帳簿.xls");
    run(*host, {"Stamp", "", ""}, {"古い帳簿.xls"});
    EXPECT_EQ(out.str(), start_line + "古い帳簿.xls .......OK\n" + end_line);
    EXPECT_EQ(read_cell(target("古い帳簿.xls"), "データ", "B5"), "01/03/27 09:26 PM") << "by the engine's save";

    out.str("");
    run(*host, {"Shape", "", ""}, {"和文.xlsx"});
    EXPECT_EQ(out.str(), start_line + "和文.xlsx .......OK\n" + end_line);
    EXPECT_EQ(number_format_by_openpyxl(path, "データ", "E9"), "0.00");
    EXPECT_EQ(read_by_openpyxl(path, "データ", "C6"), "2");
    EXPECT_THAT(number_format_by_openpyxl(path, "データ", "B5"), HasSubstr("yy"));
}

// The height openpyxl finds for a row (1-based), in points.
std::string row_height_by_openpyxl(const std::string& path, const std::string& sheet, int row) {
    return by_openpyxl(
        "print(openpyxl.load_workbook(sys.argv[1])[sys.argv[2]].row_dimensions[int(sys.argv[3])]"
        ".height, end='')",
        path, sheet, std::to_string(row));
}

// Cells written just below the used area, into rows of a height of their
// own and above a page break, on a sheet with borders, are written into the
// file; a row height the macro sets there too is kept (by the engine's
// save).
TEST_F(BatchRunTest, CellsWrittenBelowTheUsedAreaIntoRowsOfTheirOwnAreWrittenIntoTheFile) {
    std::vector<MacroModule> modules = test_macros;
    modules.push_back(
        {"Below",
         "Sub Below\n"
         "    StarDesktop.CurrentComponent.Sheets.getByName(\"データ\").getCellRangeByName(\"B3\").Value = 7\n"
         "End Sub\n"
         "Sub Taller\n"
         "    Below\n"
         "    StarDesktop.CurrentComponent.Sheets.getByName(\"データ\").Rows.getByIndex(3).Height = 1500\n"
         "End Sub\n"});
    macro_book = add_macro_book("行.ods", modules);
    const auto host = make_uno_host();
    const std::string path = target("行.xlsx");
    auto make = [&] {
        lxw_workbook* wb = workbook_new(path.c_str());
        workbook_add_worksheet(wb, "表紙");
        lxw_worksheet* data = workbook_add_worksheet(wb, "データ");
        lxw_format* boxed = workbook_add_format(wb);
        format_set_border(boxed, LXW_BORDER_THIN);
        worksheet_write_string(data, 0, 0, "見出し", boxed);
        worksheet_set_row(data, 2, 30, nullptr);
        worksheet_set_row(data, 3, 40, nullptr);
        lxw_row_t breaks[] = {5, 0};
        worksheet_set_h_pagebreaks(data, breaks);
        ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
    };
    make();
    const std::string before = file_bytes(path);
    run(*host, {"Below", "", ""}, {"行.xlsx"});
    EXPECT_EQ(out.str(), start_line + "行.xlsx .......OK\n" + end_line);
    expect_other_parts_kept(path, before, {"xl/worksheets/sheet2.xml", "xl/workbook.xml"});
    EXPECT_EQ(read_by_openpyxl(path, "データ", "B3"), "7");
    EXPECT_EQ(row_height_by_openpyxl(path, "データ", 4), "40.0");

    make();
    out.str("");
    run(*host, {"Taller", "", ""}, {"行.xlsx"});
    EXPECT_EQ(out.str(), start_line + "行.xlsx .......OK\n" + end_line);
    EXPECT_EQ(read_by_openpyxl(path, "データ", "B3"), "7");
    EXPECT_NEAR(std::stod(row_height_by_openpyxl(path, "データ", 4)), 42.5, 0.5);
}

// Japanese text in the fonts Japanese offices use comes back in its font
// through the engine's save, whatever the machine's own Asian font: no
// refusal, and no font of the engine's in the file.
TEST_F(BatchRunTest, JapaneseTextKeepsItsFontThroughTheEnginesSave) {
    const struct {
        const char* font;
        bool japanese_charset;
    } cases[] = {
        {"ＭＳ Ｐゴシック", true}, {"游ゴシック", false}, {"メイリオ", true}, {"ＭＳ 明朝", false}, {"Arial", false}};
    // Written into the file, and saved by the engine.
    UnoHostOptions engine_save;
    engine_save.patch_saves = false;
    const auto patching = make_uno_host();
    const auto saving = make_uno_host(engine_save);
    for (const auto& c : cases) {
        for (ExcelHost* host : {patching.get(), saving.get()}) {
            SCOPED_TRACE(std::string(c.font) +
                         (host == saving.get() ? ", saved by the engine" : ", written into the file"));
            write_font_workbook(target("和文.xlsx"), c.font, c.japanese_charset);
            run(*host, {"MarkBasic", "", ""}, {"和文.xlsx"});
            EXPECT_EQ(out.str(), start_line + "和文.xlsx .......OK\n" + end_line);
            EXPECT_EQ(err.str(), "");
            EXPECT_EQ(read_cell(target("和文.xlsx"), "データ", "B2"), "basic:データ");
            const std::string styles = read_part(target("和文.xlsx"), "xl/styles.xml");
            EXPECT_THAT(styles, HasSubstr(std::string("<name val=\"") + c.font + "\""));
            EXPECT_THAT(styles, Not(HasSubstr("CJK")));
        }
    }
}

// What the engine's xlsx save writes otherwise comes back, through a run
// whose macro writes a cell, saved by the engine: the workbook's structure
// protection (with a password's hash, a legacy password, or none), boolean
// constants (the engine writes them as the formulas TRUE() and FALSE()),
// manual calculation, the R1C1 reference style, black-and-white printing; a
// colour of the file's own palette stays the cell's colour. A formula's
// error result the engine stores otherwise fails the workbook.
TEST_F(BatchRunTest, WhatTheEnginesSaveWritesOtherwiseComesBack) {
    const std::string protections[] = {
        R"(<workbookProtection lockStructure="1"/>)",
        R"(<workbookProtection workbookPassword="CC3D" lockStructure="1"/>)",
        R"(<workbookProtection workbookAlgorithmName="SHA-512" )"
        R"(workbookHashValue="ae8ouMuISXKvpDOJ8MVdTuiFK5YbD7eSyPcvyUPvUNaLbpjHFwOpDyBAOzd2P8dhFQpu7U6IhpYUMF3Ti8WmfQ==" )"
        R"(workbookSaltValue="nQyFNlRQAs4YhnFkbbQgEg==" workbookSpinCount="100000" lockStructure="1"/>)"};
    UnoHostOptions engine_save;
    engine_save.patch_saves = false;
    const auto host = make_uno_host(engine_save);
    auto make = [&](const std::string& protection, bool error_result, bool manual) {
        const std::string path = target("設定.xlsx");
        lxw_workbook* wb = workbook_new(path.c_str());
        workbook_add_worksheet(wb, "表紙");
        lxw_worksheet* data = workbook_add_worksheet(wb, "データ");
        worksheet_write_boolean(data, 0, 0, 1, nullptr);
        worksheet_write_boolean(data, 2, 0, 0, nullptr);
        lxw_format* green = workbook_add_format(wb);
        format_set_font_color(green, 0x00FF00);
        worksheet_write_number(data, 0, 2, 5, green);
        if (error_result) worksheet_write_formula_str(data, 0, 3, "=LOG(-1)", nullptr, "#NUM!");
        worksheet_set_paper(data, 9);
        ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
        edit_part(path, "xl/workbook.xml", [&](std::string& xml) {
            replace_once(xml, "<bookViews>", protection + "<bookViews>");
            replace_once(xml, "<calcPr ", manual ? R"(<calcPr calcMode="manual" refMode="R1C1" )" : "<calcPr ");
        });
        // C1's colour from a palette of the file's own: its 11th colour.
        edit_part(path, "xl/styles.xml", [](std::string& xml) {
            replace_once(xml, R"(<color rgb="FF00FF00"/>)", R"(<color indexed="10"/>)");
            std::string palette = "<colors><indexedColors>";
            for (int i = 0; i < 10; ++i) palette += R"(<rgbColor rgb="00000000"/>)";
            replace_once(xml, "</styleSheet>",
                         palette + R"(<rgbColor rgb="00123456"/></indexedColors></colors></styleSheet>)");
        });
        edit_part(path, "xl/worksheets/sheet2.xml", [](std::string& xml) {
            replace_once(xml, "<pageSetup ", R"(<pageSetup blackAndWhite="1" )");
            if (xml.find(R"(t="str"><f>LOG(-1)</f>)") != std::string::npos)
                replace_once(xml, R"(t="str"><f>LOG(-1)</f>)", R"(t="e"><f>LOG(-1)</f>)");
        });
    };
    for (const auto& protection : protections) {
        SCOPED_TRACE(protection);
        make(protection, false, true);
        run(*host, {"MarkBasic", "", ""}, {"設定.xlsx"});
        EXPECT_EQ(out.str(), start_line + "設定.xlsx .......OK\n" + end_line);
        EXPECT_EQ(err.str(), "");
        EXPECT_EQ(read_cell(target("設定.xlsx"), "データ", "B2"), "basic:データ");
        const std::string workbook = read_part(target("設定.xlsx"), "xl/workbook.xml");
        EXPECT_THAT(workbook, HasSubstr(protection));
        EXPECT_THAT(workbook, HasSubstr(R"(calcMode="manual")"));
        EXPECT_THAT(workbook, HasSubstr(R"(refMode="R1C1")"));
        const std::string sheet = read_part(target("設定.xlsx"), "xl/worksheets/sheet2.xml");
        EXPECT_THAT(sheet, HasSubstr(R"(blackAndWhite="1")"));
        // The engine writes a cell's colour as the colour itself.
        EXPECT_THAT(read_part(target("設定.xlsx"), "xl/styles.xml"), HasSubstr(R"(<color rgb="FF123456"/>)"));
        EXPECT_THAT(sheet, Not(HasSubstr("TRUE()")));
        EXPECT_THAT(sheet, Not(HasSubstr("FALSE()")));
        EXPECT_TRUE(std::regex_search(sheet, std::regex(R"(<c r="A1"[^>]* t="b"><v>1</v></c>)"))) << sheet;
        EXPECT_TRUE(std::regex_search(sheet, std::regex(R"(<c r="A3"[^>]* t="b"><v>0</v></c>)"))) << sheet;
    }
    // Calculated again, LOG(-1) is the engine's #VALUE!; under manual
    // calculation it is not calculated and stored as 0.
    for (const bool manual : {false, true}) {
        SCOPED_TRACE(manual);
        make(protections[0], true, manual);
        const std::string before = file_bytes(target("設定.xlsx"));
        EXPECT_THAT(
            [&] {
                run(*host, {"MarkBasic", "", ""}, {"設定.xlsx"});
            },
            ThrowsMessage<ExcelError>(
                HasSubstr(std::string("シート「データ」のセル D1 の計算結果（") +
                          (manual ? "エラーが値として保存される" : "表計算エンジンでは Excel と違う値になる") + "）")));
        EXPECT_TRUE(file_bytes(target("設定.xlsx")) == before);
    }
}

// Random numbers change on every calculation, and so do the formulas that
// take them from other cells: not a result the engine computes otherwise
// than Excel, and no reason to refuse the workbook.
TEST_F(BatchRunTest, FormulasOfRandomNumbersDoNotFailAWorkbook) {
    make_workbook(target("乱数.xls"),
                  {{"表紙", {{"A1", "cover"}}}, {"データ", {{"A1", "=RAND()"}, {"A3", "=A1*2"}, {"A4", "=A3+1"}}}});
    const auto host = make_uno_host();
    run(*host, {"MarkBasic", "", ""}, {"乱数.xls"});
    EXPECT_EQ(out.str(), start_line + "乱数.xls .......OK\n" + end_line);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(read_cell(target("乱数.xls"), "データ", "B2"), "basic:データ");
}

// On a full disk the message names the disk and the original stays: where
// the cells are written into the file, the new file cannot be written and
// the old one is untouched; where the engine saves, it may write a file cut
// short without a word and the original goes back. The working folder is a
// small file system of its own, in a child process (needs root).
TEST_F(BatchRunTest, AFullDiskAtTheSaveIsNamedAndTheOriginalStays) {
    make_target("A.xlsx");
    const std::string original = file_bytes(target("A.xlsx"));
    const fs::path work = dir / "work";
    for (const bool patch : {true, false}) {
        SCOPED_TRACE(patch ? "cells written into the file" : "the engine's save");
        const auto answer = in_small_tmpfs(work, 200, [&] {
            std::ofstream(target("A.xlsx"), std::ios::binary) << original;
            struct statvfs facts {};
            ::statvfs(work.c_str(), &facts);
            std::ofstream(work / ".filler", std::ios::binary)
                << std::string(facts.f_bavail * facts.f_frsize - 8 * 1024, 'x');
            UnoHostOptions options;
            options.patch_saves = patch;
            const auto host = make_uno_host(options);
            std::string said = "saved";
            try {
                run(*host, {"MarkBasic", "", ""}, {"A.xlsx"});
            } catch (const ExcelError& e) {
                said = e.what();
            }
            return said + (file_bytes(target("A.xlsx")) == original ? "|original" : "|changed");
        });
        if (!answer) GTEST_SKIP() << "no tmpfs can be mounted here";
        EXPECT_EQ(*answer, "ブック「" + target("A.xlsx") +
                               "」を保存できませんでした。ディスクの空き容量が足りません。" +
                               (patch ? "ディスク上のファイルは元のままです。" : "ブックは元の内容に戻しました。") +
                               "|original");
    }
}

// A temporary folder too full for an engine to set up its profile is named.
TEST_F(BatchRunTest, ATemporaryFolderTooFullForTheEngineIsNamed) {
    make_target("A.xlsx");
    const fs::path temp = dir / "temp";
    fs::create_directory(temp);
    const auto answer = in_small_tmpfs(temp, 2048, [&] {
        std::ofstream(temp / "filler", std::ios::binary) << std::string(2000 * 1024, 'x');
        ::setenv("TMPDIR", temp.c_str(), 1);
        const auto host = make_uno_host();
        try {
            run(*host, {"MarkBasic", "", ""}, {"A.xlsx"});
        } catch (const ExcelError& e) {
            return std::string(e.what());
        }
        return std::string("started");
    });
    if (!answer) GTEST_SKIP() << "no tmpfs can be mounted here";
    EXPECT_THAT(*answer, HasSubstr("一時フォルダー「" + temp.string() + "/orvalde-"));
    EXPECT_THAT(*answer, HasSubstr("」の空きが足りないため、表計算エンジン (LibreOffice) を起動できません。"));
}

// orvalde macros: the macro book's public macros, as a macro field takes
// them; a missing macro book is named.
TEST_F(BatchRunTest, TheMacroBooksMacrosAreListed) {
    const auto host = make_uno_host();
    std::ostringstream listed, errors;
    EXPECT_EQ(macros_command(
                  *host, [this] { return std::optional<std::string>(macro_book); }, listed, errors),
              0);
    EXPECT_EQ(listed.str(), "Basic1.MarkBasic\nBasic1.Divide\nBasic1.Common\nVba1.MarkVba\nTools.Common\n");
    EXPECT_EQ(errors.str(), "");

    std::ostringstream none_out, none_err;
    const std::string missing = (dir / "book" / "ない.ods").string();
    EXPECT_EQ(macros_command(
                  *host, [&] { return std::optional<std::string>(missing); }, none_out, none_err),
              1);
    EXPECT_THAT(none_out.str() + none_err.str(), HasSubstr("「" + missing + "」"));
}

// A.xlsx is finished before the failure, B.xlsx fails, C.xlsx is never
// reached: A is saved, B and C are as they were.
TEST_F(BatchRunTest, AFailureStopsTheRunAtItsTargetAndLeavesNoEngine) {
    const struct Case {
        const char* what;
        std::function<void(BatchRunTest&)> prepare;
        MacroNames names;
        const char* says;  // right after the target's path, unless a macro's name is what it names
    } cases[] = {
        {"missing sheet",
         [](BatchRunTest& t) {
             make_workbook(t.target("B.xlsx"), {{"表紙", {}}});
         },
         {"MarkBasic", "", ""},
         "にシート「データ」がありません"},
        {"macro error",
         [](BatchRunTest& t) { t.make_target("B.xlsx", "fail"); },
         {"MarkBasic", "Divide", ""},
         "マクロ「Divide」（Standard.Basic1.Divide）の実行中にエラーが発生しました（エラー 11）: Division by zero."},
        {"locked target",
         [](BatchRunTest& t) {
             t.make_target("B.xlsx");
             lock_as_other_user(t.target("B.xlsx"));
         },
         {"MarkBasic", "", ""},
         "はほかの人が使用中のため（使用者: 他の人 ( 15.12.2026 08:00 )）、読み取り専用で開かれていて保存できません"},
        {"folder named like a workbook",
         [](BatchRunTest& t) { fs::create_directory(t.target("B.xlsx")); },
         {"MarkBasic", "", ""},
         "はフォルダーです"},
        // The engine would open it as a new workbook and save one over it.
        {"empty file",
         [](BatchRunTest& t) { std::ofstream(t.target("B.xlsx")); },
         {"MarkBasic", "", ""},
         "は空のファイル（0 バイト）です。ブックではないため開けません。"},
    };
    const auto host = make_uno_host();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : fs::directory_iterator(dir / "work")) fs::remove_all(e.path());
        make_target("A.xlsx");
        make_target("C.xlsx");
        c.prepare(*this);
        const auto b_before =
            fs::is_regular_file(target("B.xlsx")) ? std::optional(file_bytes(target("B.xlsx"))) : std::nullopt;
        const std::string c_before = file_bytes(target("C.xlsx"));

        EXPECT_THAT(
            [&] {
                run(*host, c.names, {"A.xlsx", "B.xlsx", "C.xlsx"});
            },
            ThrowsMessage<ExcelError>(HasSubstr(std::string(c.says).starts_with("マクロ")
                                                    ? std::string(c.says)
                                                    : "「" + target("B.xlsx") + "」" + c.says)));
        EXPECT_EQ(out.str(), start_line + "A.xlsx .......OK\nB.xlsx .......");
        EXPECT_EQ(read_cell(target("A.xlsx"), "データ", "B2"), "basic:データ");
        if (b_before) {
            EXPECT_EQ(file_bytes(target("B.xlsx")), *b_before);
        }
        EXPECT_EQ(file_bytes(target("C.xlsx")), c_before);
        EXPECT_EQ(child_engine_pids(), std::vector<int>{});
    }
}

TEST_F(BatchRunTest, AMissingMacroFailsOnTheFirstTarget) {
    make_target("A.xlsx");
    const std::string before = file_bytes(target("A.xlsx"));
    const auto host = make_uno_host();

    EXPECT_THAT(
        [&] {
            run(*host, {"MarkBasic", "NoSuchMacro", ""}, {"A.xlsx"});
        },
        ThrowsMessage<ExcelError>("ブック「A.xlsx」: マクロ「NoSuchMacro」がマクロブック「" + book_path() +
                                  "」に見つかりません。"));
    EXPECT_EQ(out.str(), start_line + "A.xlsx .......");
    EXPECT_EQ(file_bytes(target("A.xlsx")), before);
}

TEST_F(BatchRunTest, AfterTheEngineDiesMidRunTheNextRunWorks) {
    for (const char* t : {"A.xlsx", "B.xlsx"}) make_target(t);
    const auto host = make_uno_host();
    CrashingHost crashing(*host, "B.xlsx");

    EXPECT_THAT(
        [&] {
            run(crashing, {"MarkBasic", "", ""}, {"A.xlsx", "B.xlsx"});
        },
        ThrowsMessage<ExcelError>("ブック「B.xlsx」: 表計算エンジン (LibreOffice) が異常終了しました。"));
    EXPECT_EQ(out.str(), start_line + "A.xlsx .......OK\nB.xlsx .......");
    EXPECT_EQ(child_engine_pids(), std::vector<int>{});
    EXPECT_EQ(read_cell(target("B.xlsx"), "データ", "B2"), "");

    EXPECT_NO_THROW(run(*host, {"MarkBasic", "", ""}, {"A.xlsx", "B.xlsx"}));
    EXPECT_EQ(out.str(), start_line + "A.xlsx .......OK\nB.xlsx .......OK\n" + end_line);
    EXPECT_EQ(read_cell(target("B.xlsx"), "データ", "B2"), "basic:データ");
}

// An engine killed while its macro runs on B: with keep-going only B fails,
// the next workbook gets a fresh engine, and the engine's lock file beside
// B goes with it.
TEST_F(BatchRunTest, AnEngineKilledInAMacroFailsOnlyTheWorkbookInHand) {
    class KillingHost : public ForwardingHost {
    public:
        explicit KillingHost(ExcelHost& inner) : ForwardingHost(inner) {}
        WorkbookHandle open_workbook(InstanceHandle i, const std::string& path) override {
            in_hand_ = fs::path(path).filename().string();
            return inner_.open_workbook(i, path);
        }
        void run_macro(WorkbookHandle book, const std::string& name) override {
            if (in_hand_ == "B.xlsx")
                for (int pid : child_engine_pids()) ::kill(pid, SIGKILL);
            inner_.run_macro(book, name);
        }

    private:
        std::string in_hand_;
    };
    for (const char* t : {"A.xlsx", "B.xlsx", "C.xlsx"}) make_target(t);
    const auto host = make_uno_host();
    KillingHost killing(*host);
    RunRequest request{{"MarkBasic", "", ""}, "データ", {"A.xlsx", "B.xlsx", "C.xlsx"}, dir / "work", {}};
    request.settings.resolve_macro_book_path = [this] { return std::optional<std::string>(macro_book); };
    request.settings.save_macro_names = [](const MacroNames&) {};
    RunOptions options;
    options.keep_going = true;
    RunControl control;
    const RunSummary summary = controlled_run(request, killing, control, options, out, err);
    ASSERT_EQ(summary.failures.size(), 1u) << out.str();
    EXPECT_EQ(summary.failures[0].workbook, "B.xlsx");
    EXPECT_EQ(summary.ok, 2u);
    EXPECT_EQ(read_cell(target("C.xlsx"), "データ", "B2"), "basic:データ");
    EXPECT_FALSE(fs::exists(dir / "work" / ".~lock.B.xlsx#"));
}

// A workbook whose name is not UTF-8 is named so, not called damaged.
TEST_F(BatchRunTest, AWorkbookNamedInAnotherEncodingIsNamedSo) {
    make_target("A.xlsx");
    const std::string latin1 = "caf\xE9.xlsx";  // café in ISO-8859-1
    fs::rename(target("A.xlsx"), dir / "work" / latin1);
    const auto host = make_uno_host();
    EXPECT_THAT(
        [&] {
            run(*host, {"MarkBasic", "", ""}, {latin1});
        },
        ThrowsMessage<ExcelError>(AllOf(HasSubstr("「" + target("caf?.xlsx") + "」は名前に UTF-8 でない文字を含む"),
                                        HasSubstr("名前を変えてから"))));
}

// A target with a VBA project gets its VBA globals as it loads, before the
// macro book's: the macros must still act on it and not on the macro book,
// and its VBA project must come back byte for byte (the engine writes a new
// one at every save).
TEST_F(BatchRunTest, AFirstTargetWithAVbaProjectIsTheActiveWorkbookAndKeepsItsProject) {
    const std::string vba_book = add_macro_book("VBAマクロ.xlsm", {test_macros[0], test_macros[1]});
    const struct {
        const char* what;
        std::string book;
    } cases[] = {
        {"plain Basic macro book", book_path()},
        {"VBA-mode macro book", vba_book},
    };
    const auto host = make_uno_host();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : fs::directory_iterator(dir / "work")) fs::remove_all(e.path());
        make_vba_workbook(target("First.xlsm"), {{"表紙", {{"A1", "cover"}}}, {"データ", {}}},
                          {{"Module1", "Sub Own()\n    Range(\"A1\").Value = \"own\"\nEnd Sub\n"}});
        make_target("Second.xlsx");
        const std::string project = zip_entry(target("First.xlsm"), "xl/vbaProject.bin");
        ASSERT_FALSE(project.empty());
        macro_book = c.book;

        EXPECT_NO_THROW(run(*host, {"MarkBasic", "MarkVba", ""}, {"First.xlsm", "Second.xlsx"}));

        EXPECT_EQ(out.str(), start_line + "First.xlsm .......OK\nSecond.xlsx .......OK\n" + end_line);
        for (const char* t : {"First.xlsm", "Second.xlsx"}) {
            SCOPED_TRACE(t);
            EXPECT_EQ(read_cell(target(t), "データ", "B2"), "basic:データ");
            EXPECT_EQ(read_cell(target(t), "データ", "C3"), std::string("vba:データ:") + t);
            EXPECT_EQ(read_cell(target(t), "表紙", "C3"), "");
        }
        EXPECT_EQ(workbook_format(target("First.xlsm")), "xlsm");
        EXPECT_EQ(zip_entry(target("First.xlsm"), "xl/vbaProject.bin"), project);
    }
}

// Stamp, close, count: the closing macro ends the run with a message naming
// it; the workbook is not saved by the run, and nothing crashes.
TEST_F(BatchRunTest, AMacroThatClosesTheWorkbookStopsTheRunNamingIt) {
    std::vector<MacroModule> modules = test_macros;
    modules.push_back({"Closing",
                       "Sub CloseCurrent\n    StarDesktop.CurrentComponent.close(True)\nEnd Sub\n"
                       "Sub CloseThis\n    ThisComponent.close(True)\nEnd Sub\n"});
    modules.push_back({"ClosingVba", "Option VBASupport 1\nSub CloseActive()\n    ActiveWorkbook.Close\nEnd Sub\n"});
    macro_book = add_macro_book("閉じる.ods", modules);
    const struct {
        const char* macro;
        std::string says;
    } cases[] = {
        {"CloseActive", "マクロ「CloseActive」がブック「" + target("A.xlsx") + "」を閉じました。"},
        {"CloseCurrent", "マクロ「CloseCurrent」がブック「" + target("A.xlsx") + "」を閉じました。"},
        // In the macro book's Basic, ThisComponent is the macro book.
        {"CloseThis", "マクロ「CloseThis」がマクロブック「" + macro_book + "」を閉じたため"},
    };
    const auto host = make_uno_host();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.macro);
        make_target("A.xlsx");
        make_target("B.xlsx");
        const std::string a_before = file_bytes(target("A.xlsx")), b_before = file_bytes(target("B.xlsx"));

        EXPECT_THAT(
            [&] {
                run(*host, {"MarkBasic", c.macro, "MarkVba"}, {"A.xlsx", "B.xlsx"});
            },
            ThrowsMessage<ExcelError>(AllOf(HasSubstr(c.says), Not(HasSubstr(".cxx")))));

        EXPECT_EQ(out.str(), start_line + "A.xlsx .......");
        EXPECT_EQ(file_bytes(target("A.xlsx")), a_before);
        EXPECT_EQ(file_bytes(target("B.xlsx")), b_before);
        EXPECT_EQ(child_engine_pids(), std::vector<int>{});
    }
}

// The run saves only where it opened: a macro that saved the workbook under
// another name ends the run, naming both files.
TEST_F(BatchRunTest, AMacroThatSavesTheWorkbookElsewhereStopsTheRunNamingBothFiles) {
    const std::string elsewhere = target("別名.xlsx");
    std::vector<MacroModule> modules = test_macros;
    modules.push_back({"SavingVba", "Option VBASupport 1\nSub SaveElsewhere()\n    ActiveWorkbook.SaveAs \"" +
                                        elsewhere + "\"\nEnd Sub\n"});
    modules.push_back({"Saving", "Sub StoreElsewhere\n    StarDesktop.CurrentComponent.storeAsURL(ConvertToURL(\"" +
                                     elsewhere + "\"), Array())\nEnd Sub\n"});
    macro_book = add_macro_book("別名で保存.ods", modules);
    const auto host = make_uno_host();
    for (const char* macro : {"SaveElsewhere", "StoreElsewhere"}) {
        SCOPED_TRACE(macro);
        fs::remove(elsewhere);
        make_target("A.xlsx");
        const std::string before = file_bytes(target("A.xlsx"));

        EXPECT_THAT(
            [&] {
                run(*host, {"MarkBasic", macro, "MarkVba"}, {"A.xlsx"});
            },
            ThrowsMessage<ExcelError>(HasSubstr(std::string("マクロ「") + macro + "」がブック「" + target("A.xlsx") +
                                                "」を別の名前「" + elsewhere + "」で保存しました。")));

        EXPECT_EQ(out.str(), start_line + "A.xlsx .......");
        EXPECT_EQ(file_bytes(target("A.xlsx")), before);
        EXPECT_EQ(child_engine_pids(), std::vector<int>{});
    }
}

// Macros that do what the engine or the run cannot go on from: ones that
// close the macro book they live in (Basic and VBA mode, closed, disposed,
// its frame closed, found among the desktop's documents), and one that
// deletes a workbook's only sheet. Each fails at once, with a message that
// names the macro and says what happened, well inside the time limit, and
// with keep-going the next workbook the same (the macro book opened again,
// not an engine taken for dead); the workbooks stay as they were.
TEST_F(BatchRunTest, AMacroTheRunCannotGoOnFromFailsAtOnceSayingWhy) {
    std::vector<MacroModule> modules = test_macros;
    modules.push_back({"Closing",
                       "Sub CloseMacroBook\n    ThisComponent.close(True)\nEnd Sub\n"
                       "Sub DisposeMacroBook\n    ThisComponent.dispose()\nEnd Sub\n"
                       "Sub CloseMacroBookFrame\n    ThisComponent.CurrentController.Frame.close(True)\nEnd Sub\n"
                       "Sub CloseFromDesktop\n"
                       "    Dim all As Object, doc As Object\n"
                       "    all = StarDesktop.Components.createEnumeration()\n"
                       "    Do While all.hasMoreElements()\n"
                       "        doc = all.nextElement()\n"
                       "        If doc.URL = ThisComponent.URL Then doc.close(True)\n"
                       "    Loop\n"
                       "End Sub\n"
                       "Sub DeleteOnlySheet\n"
                       "    Dim doc As Object\n"
                       "    doc = StarDesktop.CurrentComponent\n"
                       "    doc.Sheets.removeByName(doc.Sheets.getByIndex(0).Name)\n"
                       "End Sub\n"});
    modules.push_back(
        {"ClosingVba", "Option VBASupport 1\nSub CloseThisWorkbook()\n    ThisWorkbook.Close\nEnd Sub\n"});
    // In the macro book's Basic, ThisComponent is the macro book, open read-only.
    modules.push_back(
        {"Writing",
         "Sub WriteThis\n    ThisComponent.Sheets.getByName(\"データ\").getCellRangeByName(\"B2\").String = "
         "\"x\"\nEnd Sub\n"});
    macro_book = add_macro_book("閉じる.ods", modules);
    const auto host = make_uno_host();
    const struct {
        const char* macro;
        const char* says;
    } cases[] = {
        {"CloseMacroBook", "」を閉じたため、続けられません。"},
        {"DisposeMacroBook", "」を閉じたため、続けられません。"},
        {"CloseMacroBookFrame", "」を閉じたため、続けられません。"},
        {"CloseFromDesktop", "」を閉じたため、続けられません。"},
        {"CloseThisWorkbook", "」を閉じたため、続けられません。"},
        {"DeleteOnlySheet", "表計算エンジンがこの操作を受け付けませんでした"},
        {"WriteThis",
         "ThisComponent（VBA では ThisWorkbook）はマクロブック自身を指します。処理中のブックには "
         "StarDesktop.CurrentComponent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.macro);
        make_workbook(target("A.xlsx"), {{"データ", {{"A1", "1"}}}});
        make_workbook(target("B.xlsx"), {{"データ", {{"A1", "2"}}}});
        const std::string a_before = file_bytes(target("A.xlsx")), b_before = file_bytes(target("B.xlsx"));
        const auto says = AllOf(HasSubstr(std::string("マクロ「") + c.macro + "」"), HasSubstr(c.says),
                                Not(HasSubstr(".cxx")), Not(HasSubstr("制限時間")));
        for (const bool keep_going : {false, true}) {
            SCOPED_TRACE(keep_going);
            RunRequest request{{c.macro, "", ""}, "データ", {"A.xlsx", "B.xlsx"}, dir / "work", {}};
            request.settings.resolve_macro_book_path = [this] { return std::optional<std::string>(macro_book); };
            request.settings.save_macro_names = [](const MacroNames&) {};
            RunOptions options;
            options.time_limit = std::chrono::seconds(60);
            options.keep_going = keep_going;
            RunControl control;
            out.str("");
            err.str("");
            const auto started = std::chrono::steady_clock::now();
            const RunSummary summary = controlled_run(request, *host, control, options, out, err);
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
            if (keep_going) {
                ASSERT_EQ(summary.failures.size(), 2u);
                for (const auto& failure : summary.failures) EXPECT_THAT(failure.message, says);
            } else {
                EXPECT_EQ(summary.end, RunEnd::failed);
                EXPECT_THAT(summary.error, says);
            }
            EXPECT_TRUE(file_bytes(target("A.xlsx")) == a_before);
            EXPECT_TRUE(file_bytes(target("B.xlsx")) == b_before);
        }
    }
}

}  // namespace
}  // namespace orvalde::testing

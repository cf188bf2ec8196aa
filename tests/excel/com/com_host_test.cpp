// The COM backend through real COM calls to the stand-in server, which is
// registered while these tests run (under Wine as Excel.Application). The
// run and the start-up probe are the program's own (core/).
#include "core/change_report.hpp"
#include "core/probe.hpp"
#include "core/run.hpp"
#include "core/run_control.hpp"
#include "core/workbooks.hpp"
#include "excel/com/com_host.hpp"
#include "tests/support/host_contract.hpp"
#include "tests/support/plain_run.hpp"
#include "tests/support/report_formats.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/working_folder.hpp"
#include "text/utf8.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using orvalde::ExcelError;
using orvalde::path_from_utf8;
using orvalde::path_to_utf8;
using ::testing::AllOf;
using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Lines = std::vector<std::string>;

struct Call {
    DWORD pid = 0;
    std::string member;
    std::string argument;
};

std::unique_ptr<orvalde::ExcelHost> make_host(std::chrono::milliseconds busy_timeout = std::chrono::seconds(60),
                                              std::chrono::milliseconds dialog_grace = std::chrono::seconds(5)) {
    orvalde::ComHostOptions options;
    options.prog_id = ORVALDE_STANDIN_PROG_ID;
    options.busy_timeout = busy_timeout;
    options.dialog_grace = dialog_grace;
    return orvalde::make_com_host(options);
}

bool running(DWORD pid) {
    const HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) return false;
    const bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return alive;
}

bool ends_within(DWORD pid, std::chrono::seconds limit) {
    const HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) return true;
    const bool ended = WaitForSingleObject(h, static_cast<DWORD>(limit.count() * 1000)) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ended;
}

std::string base_name(const std::string& path) { return path.substr(path.find_last_of('\\') + 1); }

// What Open is given for a target and for the macro book.
std::string target_open(const std::string& name) {
    return "Workbooks.Open " + name +
           " UpdateLinks=0 Password=(given) WriteResPassword=(given) IgnoreReadOnlyRecommended=True Notify=False "
           "AddToMru=False";
}
std::string macro_book_open(const std::string& name) {
    return "Workbooks.Open " + name +
           " UpdateLinks=0 ReadOnly=True Password=(given) WriteResPassword=(given) IgnoreReadOnlyRecommended=True "
           "Notify=False AddToMru=False";
}

// The head of a compound file: what an encrypted .xlsx is.
const std::string kEncryptedHead = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

class ComHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetEnvironmentVariableW(L"ORVALDE_STANDIN_JOURNAL", (dir / "journal.txt").wstring().c_str());
    }
    void TearDown() override { SetEnvironmentVariableW(L"ORVALDE_STANDIN_REJECT_MS", nullptr); }

    std::string path(const std::string& name) const { return path_to_utf8(dir / path_from_utf8(name)); }

    void write_book(const std::string& name, const Lines& lines) const {
        std::ofstream out(dir / path_from_utf8(name), std::ios::binary);
        for (const auto& line : lines) out << line << '\n';
    }

    Lines read_book(const std::string& name) const {
        std::ifstream in(dir / path_from_utf8(name), std::ios::binary);
        Lines lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::vector<Call> journal() const {
        std::ifstream in(dir / "journal.txt", std::ios::binary);
        std::vector<Call> calls;
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            Call c;
            std::string pid;
            std::getline(fields, pid, '\t');
            std::getline(fields, c.member, '\t');
            std::getline(fields, c.argument);
            c.pid = static_cast<DWORD>(std::stoul(pid));
            calls.push_back(c);
        }
        return calls;
    }

    // "member argument" for every call, with workbook paths cut to names.
    Lines transcript() const {
        Lines lines;
        for (const auto& c : journal())
            lines.push_back(c.member + (c.argument.empty() ? "" : " ") +
                            (c.member == "Workbooks.Open" ? base_name(c.argument) : c.argument));
        return lines;
    }

    // The process of the (single) instance these calls started.
    DWORD instance_pid() const {
        for (const auto& c : journal())
            if (c.member == "start") return c.pid;
        return 0;
    }

    orvalde::RunSettings settings_with_macro_book(const std::string& name) const {
        const std::string macro_book = path(name);
        return {[macro_book] { return std::optional<std::string>(macro_book); }, [](const orvalde::MacroNames&) {}};
    }

    orvalde::testing::TempDir dir{"orvalde-com"};
};

// Every open has alerts off, every target opens with its code force-disabled
// and events off, every save and close runs with events off, and the macro
// book's open is read-only with macros allowed; after each open Excel
// calculates automatically. Nothing is ever looked up by name.
void expect_safe_opens(const Lines& calls, const std::string& macro_book) {
    auto before = [&](std::size_t i, std::size_t back) { return i >= back ? calls[i - back] : std::string(); };
    auto after = [&](std::size_t i, std::size_t ahead = 1) {
        return i + ahead < calls.size() ? calls[i + ahead] : std::string();
    };
    auto opened_well = [&](std::size_t i) {
        if (i + 1 == calls.size()) return;
        EXPECT_EQ(before(i, 3), "Application.DisplayAlerts False");
        EXPECT_EQ(after(i), "Application.EnableEvents True");
        EXPECT_EQ(after(i, 2), "Application.Calculation -4105");
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(calls[i]);
        const std::string& call = calls[i];
        // Events come back on after a step that succeeded; after a failure
        // the instance is ended without another call.
        const bool last = i + 1 == calls.size();
        if (call.starts_with("Workbooks.Open " + macro_book + " ") && call.find("ReadOnly=True") != std::string::npos) {
            EXPECT_EQ(call, macro_book_open(macro_book));
            EXPECT_EQ(before(i, 2), "Application.AutomationSecurity 1");
            EXPECT_EQ(before(i, 1), "Application.EnableEvents False");
            opened_well(i);
        } else if (call.starts_with("Workbooks.Open ")) {
            EXPECT_EQ(call, target_open(call.substr(15, call.find(' ', 15) - 15)));
            EXPECT_EQ(before(i, 2), "Application.AutomationSecurity 3");
            EXPECT_EQ(before(i, 1), "Application.EnableEvents False");
            opened_well(i);
        } else if (call.starts_with("Workbook.Save ") || call.starts_with("Workbook.Close ")) {
            const bool old_format = before(i, 1).starts_with("Workbook.CheckCompatibility");
            EXPECT_EQ(before(i, old_format ? 2 : 1), "Application.EnableEvents False");
            if (!last) {
                EXPECT_EQ(after(i), "Application.EnableEvents True");
            }
        }
        EXPECT_THAT(call,
                    Not(AnyOf(StartsWith("Workbooks.Item"), StartsWith("Workbook.FullName"), StartsWith("prompt"))));
    }
}

// The run as the program makes it, in a folder that holds an owner file and
// the macro book itself: targets with a Workbook_Open that shows a message
// box, a read-only recommendation and links to other files, a macro book
// that the user's own Excel has open and whose Workbook_Open shows a message
// box too, and a target in use that fails and is passed over. No dialog, no
// code of the targets, no event of the macro book; the macro book is opened
// once, read-only, before any target, and kept for the whole run.
TEST_F(ComHostTest, RunOpensTheMacroBookWithItsMacrosAndTheTargetsWithoutTheirCodeOrAnyPrompt) {
    write_book("Macros.xlsm", {"macro First", "macro Second", "in-use-by 自分", "on-open-msgbox ようこそ"});
    write_book("Book1.xlsx",
               {"sheet Sheet1", "sheet Data", "on-open-msgbox 開いたときの案内", "read-only-recommended", "links"});
    write_book("旧形式.xls", {"sheet Data", "sheet Sheet2", "macro Own"});
    write_book("~$Book1.xlsx", {"\x06owner"});
    write_book("使用中.xlsx", {"sheet Data", "in-use-by 山田太郎"});
    Lines run_list = orvalde::without_macro_book(orvalde::list_workbooks(dir.path()), dir.path(), path("Macros.xlsm"));
    std::sort(run_list.begin(), run_list.end());
    ASSERT_EQ(run_list, (Lines{"Book1.xlsx", "使用中.xlsx", "旧形式.xls"}));
    auto host = make_host();
    std::ostringstream out, err;
    orvalde::RunControl control;
    orvalde::RunOptions options;
    options.keep_going = true;

    const orvalde::RunSummary summary = orvalde::controlled_run(
        {{"First", "Second", ""}, "Data", run_list, dir.path(), settings_with_macro_book("Macros.xlsm")}, *host,
        control, options, out, err);

    EXPECT_EQ(summary.end, orvalde::RunEnd::finished);
    EXPECT_EQ(summary.ok, 2u);
    ASSERT_EQ(summary.failures.size(), 1u);
    EXPECT_EQ(summary.failures[0].workbook, "使用中.xlsx");
    EXPECT_THAT(summary.failures[0].message, HasSubstr("山田太郎 さんが使用中"));
    const Lines calls = transcript();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "start");
    EXPECT_EQ(calls[1], "Application.DisplayAlerts False");  // a new Excel's alerts are off
    EXPECT_EQ(calls[2], "Application.Visible True");         // before anything that could show a dialog
    expect_safe_opens(calls, "Macros.xlsm");
    auto opens_of = [](const std::string& name) {
        return [name](const std::string& c) { return c.starts_with("Workbooks.Open " + name); };
    };
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), opens_of("Macros.xlsm ")), 1);
    const auto first_open = std::find_if(calls.begin(), calls.end(), opens_of(""));
    ASSERT_NE(first_open, calls.end());
    EXPECT_EQ(*first_open, macro_book_open("Macros.xlsm"));
    EXPECT_THAT(calls, Not(Contains("Workbook.Close Macros.xlsm")));
    EXPECT_THAT(calls, Contains(target_open("Book1.xlsx")));
    EXPECT_THAT(calls, Contains(target_open("旧形式.xls")));
    EXPECT_THAT(calls, Contains("Workbook.Close 使用中.xlsx"));
    // What the macros did reached the files, on the chosen sheet, in order;
    // the macro book is never written.
    EXPECT_EQ(read_book("Book1.xlsx"),
              (Lines{"sheet Sheet1", "sheet Data", "on-open-msgbox 開いたときの案内", "read-only-recommended", "links",
                     "ran Macros.xlsm!First on Book1.xlsx/Data", "ran Macros.xlsm!Second on Book1.xlsx/Data"}));
    EXPECT_EQ(read_book("旧形式.xls").back(), "ran Macros.xlsm!Second on 旧形式.xls/Data");
    EXPECT_EQ(read_book("使用中.xlsx"), (Lines{"sheet Data", "in-use-by 山田太郎"}));
    EXPECT_EQ(read_book("Macros.xlsm"),
              (Lines{"macro First", "macro Second", "in-use-by 自分", "on-open-msgbox ようこそ"}));
    // The stand-in, like a visible Excel, outlives our references: only
    // kill_instance can have ended it.
    ASSERT_NE(instance_pid(), 0u);
    EXPECT_FALSE(running(instance_pid()));
}

// Opened first, the macro book is opened once, read-only with macros
// allowed, and kept: asking for it finds the kept object, not a name.
TEST_F(ComHostTest, MacroBookOpenedFirstOpensOnceAndIsKept) {
    write_book("Macros.xlsm", {"macro First"});
    write_book("Book1.xlsx", {"sheet Sheet1", "sheet Data"});
    auto host = make_host();
    const auto instance = host->start_instance();
    const auto macros = host->open_macro_book(instance, path("Macros.xlsm"));
    const auto target = host->open_workbook(instance, path("Book1.xlsx"));
    host->select_sheet(target, "Data");
    EXPECT_EQ(host->macro_book(instance, path("Macros.xlsm")), macros);
    host->run_macro(macros, "First");
    host->save_workbook(target);
    host->close_workbook(target);
    host->kill_instance(instance);

    EXPECT_EQ(transcript(), (Lines{
                                "start",
                                "Application.DisplayAlerts False",
                                "Application.Visible True",
                                "Application.DisplayAlerts False",
                                "Application.AutomationSecurity 1",
                                "Application.EnableEvents False",
                                macro_book_open("Macros.xlsm"),
                                "Application.EnableEvents True",
                                "Application.Calculation -4105",
                                "Application.DisplayAlerts False",
                                "Application.AutomationSecurity 3",
                                "Application.EnableEvents False",
                                target_open("Book1.xlsx"),
                                "Application.EnableEvents True",
                                "Application.Calculation -4105",
                                "Workbook.Activate Book1.xlsx",
                                "Worksheet.Activate Book1.xlsx/Data",
                                "Application.Run 'Macros.xlsm'!First",
                                "Application.DisplayAlerts False",
                                "Application.EnableEvents False",
                                "Workbook.Save Book1.xlsx",
                                "Application.EnableEvents True",
                                "Application.EnableEvents False",
                                "Workbook.Close Book1.xlsx",
                                "Application.EnableEvents True",
                            }));
}

// The macro book's macros come from its VBA project: the public Subs and
// Functions of its standard modules. Without Excel's trust of access to the
// project (the default) Excel refuses it: the message names the book and the
// setting, and the book can still be used.
TEST_F(ComHostTest, TheMacroBooksMacrosAreListedWhereExcelGivesItsProject) {
    write_book(
        "Macros.xlsm",
        {"macro 集計", "vba-module Module1 1", "vba-code Module1 Option Explicit",
         "vba-code Module1 ' Sub 注釈() is no declaration", "vba-code Module1 Sub 集計()", "vba-code Module1 End Sub",
         "vba-code Module1 Private Sub 内部()", "vba-code Module1 Public Function 税込(ByVal x As Double) As Double",
         "vba-module ThisWorkbook 100", "vba-code ThisWorkbook Private Sub Workbook_Open()",
         "vba-code ThisWorkbook Sub 本体()", "vba-module Class1 2", "vba-code Class1 Public Sub Method()",
         "vba-module Hidden 1", "vba-code Hidden Option Private Module", "vba-code Hidden Sub 隠し()",
         "vba-module Module2 1", "vba-code Module2   public static sub 印 ()", "vba-module Empty 1"});
    const wchar_t* const security = L"Software\\Microsoft\\Office\\16.0\\Excel\\Security";
    struct Case {
        const char* trust;
        std::optional<DWORD> access_vbom;
        Lines macros;  // none: refused
    };
    const Case cases[] = {
        {"default (off)", std::nullopt, {}},
        {"off", 0, {}},
        {"on", 1, {"Module1.集計", "Module1.税込", "Module2.印"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trust);
        RegDeleteKeyValueW(HKEY_CURRENT_USER, security, L"AccessVBOM");
        if (c.access_vbom) {
            ASSERT_EQ(
                RegSetKeyValueW(HKEY_CURRENT_USER, security, L"AccessVBOM", REG_DWORD, &*c.access_vbom, sizeof(DWORD)),
                ERROR_SUCCESS);
        }
        auto host = make_host();
        const auto instance = host->start_instance();
        const auto macros = host->open_macro_book(instance, path("Macros.xlsm"));
        if (c.macros.empty()) {
            EXPECT_THAT([&] { host->list_macros(macros); },
                        ::testing::ThrowsMessage<ExcelError>(
                            AllOf(HasSubstr("Macros.xlsm"),
                                  HasSubstr("VBA プロジェクト オブジェクト モデルへのアクセスを信頼する"))));
        } else {
            EXPECT_EQ(host->list_macros(macros), c.macros);
        }
        host->run_macro(macros, "集計");  // the book is still usable
        host->kill_instance(instance);
    }
    RegDeleteKeyValueW(HKEY_CURRENT_USER, security, L"AccessVBOM");
}

// A macro book a caller opened as a workbook (writable, its macros off) is
// opened again when it is opened as the macro book, and the target is made
// active again.
TEST_F(ComHostTest, MacroBookOpenedAsAWorkbookIsOpenedAgainReadOnly) {
    write_book("Macros.xlsm", {"macro Fill"});
    write_book("Book1.xlsx", {"sheet Sheet1"});
    auto host = make_host();
    const auto instance = host->start_instance();
    host->open_workbook(instance, path("Macros.xlsm"));
    const auto target = host->open_workbook(instance, path("Book1.xlsx"));
    std::filesystem::remove(dir / "journal.txt");
    const auto macros = host->open_macro_book(instance, path("Macros.xlsm"));
    EXPECT_EQ(host->macro_book(instance, path("Macros.xlsm")), macros);
    host->run_macro(macros, "Fill");
    host->save_workbook(target);
    host->kill_instance(instance);

    EXPECT_EQ(transcript(), (Lines{
                                "Application.EnableEvents False",
                                "Workbook.Close Macros.xlsm",
                                "Application.EnableEvents True",
                                "Application.DisplayAlerts False",
                                "Application.AutomationSecurity 1",
                                "Application.EnableEvents False",
                                macro_book_open("Macros.xlsm"),
                                "Application.EnableEvents True",
                                "Application.Calculation -4105",
                                "Workbook.Activate Book1.xlsx",
                                "Application.Run 'Macros.xlsm'!Fill",
                                "Application.DisplayAlerts False",
                                "Application.EnableEvents False",
                                "Workbook.Save Book1.xlsx",
                                "Application.EnableEvents True",
                            }));
    EXPECT_EQ(read_book("Book1.xlsx").back(), "ran Macros.xlsm!Fill on Book1.xlsx/Sheet1");
}

// The contract every engine keeps (tests/support/host_contract.hpp).
TEST_F(ComHostTest, KeepsTheContractOfEveryEngine) {
    write_book("Macros.xlsm", {"macro Fill"});
    write_book("一覧.xlsx", {"sheet Sheet1"});
    auto host = make_host();
    orvalde::testing::check_host_contract(*host, {path("Macros.xlsm"), path("一覧.xlsx"), "Sheet1"});
}

TEST_F(ComHostTest, BookNamesReachRunQuoted) {
    struct Case {
        std::string book, macro, reference;
    };
    const Case cases[] = {
        {"Bob's Macros.xlsm", "Fill", "'Bob''s Macros.xlsm'!Fill"},
        {"it''s.xlsm", "Fill", "'it''''s.xlsm'!Fill"},
        {"マクロ集.xlsm", "Module1.集計", "'マクロ集.xlsm'!Module1.集計"},
    };
    write_book("Target.xlsx", {"sheet Sheet1"});
    auto host = make_host();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.book);
        write_book(c.book, {"macro " + c.macro});
        const auto instance = host->start_instance();
        const auto macros = host->open_macro_book(instance, path(c.book));
        host->open_workbook(instance, path("Target.xlsx"));
        EXPECT_NO_THROW(host->run_macro(macros, c.macro));
        host->kill_instance(instance);
        const auto calls = journal();
        const auto run = std::find_if(calls.rbegin(), calls.rend(),
                                      [](const Call& call) { return call.member == "Application.Run"; });
        ASSERT_NE(run, calls.rend());
        EXPECT_EQ(run->argument, c.reference);
    }
}

// Each way a run can fail ends with a message naming what failed, without a
// dialog, with the workbook left as it was and no Excel left running.
TEST_F(ComHostTest, FailuresEndWithAClearMessageNothingSavedAndNoExcelLeft) {
    struct Case {
        std::string what;
        std::string book;  // the one target
        Lines lines;
        std::string sheet;
        std::string macro;
        std::vector<std::string> message_parts;
        bool macro_may_run = true;
    };
    const Case cases[] = {
        {"missing sheet",
         "Book1.xlsx",
         {"sheet Sheet1"},
         "集計表",
         "Fill",
         {"集計表", "Book1.xlsx", "インデックスが有効範囲にありません。", "0x8002000B"}},
        {"sheet differing in case only",
         "Book1.xlsx",
         {"sheet Data"},
         "DATA",
         "Fill",
         {"DATA", "Book1.xlsx", "大文字・小文字"}},
        {"missing macro",
         "Book1.xlsx",
         {"sheet Sheet1"},
         "",
         "Nope",
         {"Nope", "マクロ ''Macros.xlsm'!Nope' を実行できません。", "0x800A03EC"}},
        {"macro raising an error",
         "Book1.xlsx",
         {"sheet Sheet1"},
         "",
         "Broken",
         {"Broken", "実行時エラー '1004': 範囲が不正です。", "0x800A03EC"}},
        {"macro stopping on a VBA error",
         "Book1.xlsx",
         {"sheet Sheet1"},
         "",
         "Stops",
         {"マクロ「Stops」がブック「", "Book1.xlsx」の処理中にエラーで停止しました", "Macros.xlsm", "0x800A9C68"}},
        {"failing save",
         "Book1.xlsx",
         {"sheet Sheet1", "fail-save ディスクに空きがありません。"},
         "",
         "Fill",
         {"Book1.xlsx", "保存", "ディスクに空きがありません。", "0x800A03EC"}},
        {"missing workbook", "無い.xlsx", {}, "", "Fill", {"無い.xlsx", "が見つかりません。", "0x800A03EC"}, false},
        {"password-protected package",
         "給与.xlsx",
         {kEncryptedHead, "password himitsu"},
         "",
         "Fill",
         {"ブック「", "給与.xlsx」はパスワードで保護されているため開けませんでした", "パスワードが正しくありません"},
         false},
        {"password-protected old workbook",
         "給与.xls",
         {"password himitsu"},
         "",
         "Fill",
         {"給与.xls", "を開けませんでした", "パスワードが正しくありません"},
         false},
        {"write-reserved workbook",
         "予約.xlsx",
         {"write-password kakikomi"},
         "",
         "Fill",
         {"予約.xlsx", "パスワードが正しくありません"},
         false},
        {"damaged workbook",
         "壊れた.xlsx",
         {"sheet Sheet1", "corrupt"},
         "",
         "Fill",
         {"ブック「", "壊れた.xlsx」を開けませんでした", "破損しているため", "0x800A03EC"},
         false},
        {"workbook in use",
         "Book1.xlsx",
         {"sheet Sheet1", "in-use-by 山田太郎"},
         "",
         "Fill",
         {"Book1.xlsx", "読み取り専用", "山田太郎 さんが使用中", "マクロを実行する前に中止"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir / "journal.txt");
        write_book("Macros.xlsm",
                   {"macro Fill", "fail-macro Broken 実行時エラー '1004': 範囲が不正です。", "vba-error-macro Stops"});
        if (!c.lines.empty()) write_book(c.book, c.lines);
        auto host = make_host();
        std::ostringstream out, err;
        try {
            orvalde::testing::run_or_throw(
                {{c.macro, "", ""}, c.sheet, {c.book}, dir.path(), settings_with_macro_book("Macros.xlsm")}, *host, out,
                err);
            ADD_FAILURE() << "no error";
        } catch (const ExcelError& e) {
            for (const auto& part : c.message_parts) EXPECT_THAT(e.what(), HasSubstr(part));
        }
        if (!c.lines.empty()) {
            EXPECT_EQ(read_book(c.book), c.lines);  // nothing saved
        }
        const Lines calls = transcript();
        expect_safe_opens(calls, "Macros.xlsm");
        if (!c.macro_may_run) {
            EXPECT_THAT(calls, Not(Contains(StartsWith("Application.Run"))));
        }
        EXPECT_FALSE(running(instance_pid()));
    }
}

TEST_F(ComHostTest, ATargetReadOnlyOnDiskStopsBeforeItsMacros) {
    write_book("Macros.xlsm", {"macro Fill"});
    write_book("Book1.xlsx", {"sheet Sheet1"});
    const std::wstring target = (dir / "Book1.xlsx").wstring();
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY);
    auto host = make_host();
    std::ostringstream out, err;
    EXPECT_THAT(
        [&] {
            orvalde::testing::run_or_throw(
                {{"Fill", "", ""}, "", {"Book1.xlsx"}, dir.path(), settings_with_macro_book("Macros.xlsm")}, *host, out,
                err);
        },
        ::testing::ThrowsMessage<ExcelError>(
            AllOf(HasSubstr("Book1.xlsx"), HasSubstr("読み取り専用"), HasSubstr("ファイルが読み取り専用です"))));
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(read_book("Book1.xlsx"), Lines{"sheet Sheet1"});
    EXPECT_THAT(transcript(), Not(Contains(StartsWith("Application.Run"))));
    EXPECT_FALSE(running(instance_pid()));
}

// The probe opens only the first workbook, hidden, without its code, only to
// read it (read-only: no owner file of its own, none taken from the user who
// has it open), and leaves Excel's owner files alone; a workbook in use is
// fine to list.
TEST_F(ComHostTest, StartUpProbeHidesTheInstanceAndRunsNoCodeOfTheWorkbook) {
    write_book("~$Book1.xlsx", {"\x06owner"});
    write_book("Book1.xlsx", {"sheet Sheet1", "sheet データ", "sheet Sheet3", "on-open-msgbox 開いたときの案内",
                              "in-use-by 山田太郎"});
    auto host = make_host();
    std::ostringstream out, err;
    orvalde::FolderProbe probe;
    {
        // The probe looks at the working folder, as the program does at start.
        const orvalde::testing::CurrentFolder in_folder(dir.path());
        probe = orvalde::probe_working_folder(*host, out, err);
    }
    EXPECT_EQ(probe.workbooks, Lines{"Book1.xlsx"});
    EXPECT_EQ(probe.sheet_names, (Lines{"Sheet1", "データ", "Sheet3"}));
    EXPECT_EQ(err.str(), "");
    auto calls = transcript();
    if (!calls.empty() && calls.back() == "exit") calls.pop_back();  // a hidden one may end by itself first
    EXPECT_EQ(calls, (Lines{
                         "start",
                         "Application.DisplayAlerts False",
                         "Application.Visible False",
                         "Application.DisplayAlerts False",
                         "Application.DisplayAlerts False",
                         "Application.AutomationSecurity 3",
                         "Application.EnableEvents False",
                         macro_book_open("Book1.xlsx"),  // read-only, as the macro book
                         "Application.EnableEvents True",
                         "Application.Calculation -4105",
                         "Application.EnableEvents False",
                         "Workbook.Close Book1.xlsx",
                         "Application.EnableEvents True",
                     }));
    EXPECT_FALSE(running(instance_pid()));
}

TEST_F(ComHostTest, StartUpProbeOnAPasswordProtectedWorkbookFailsAtOnce) {
    write_book("Book1.xlsx", {kEncryptedHead, "password himitsu"});
    auto host = make_host();
    std::ostringstream out, err;
    const orvalde::testing::CurrentFolder in_folder(dir.path());
    EXPECT_THAT([&] { orvalde::probe_working_folder(*host, out, err); },
                ::testing::ThrowsMessage<ExcelError>(HasSubstr("はパスワードで保護されているため開けませんでした")));
    EXPECT_THAT(transcript(), Not(Contains(StartsWith("prompt"))));
    EXPECT_FALSE(running(instance_pid()));
}

TEST_F(ComHostTest, KillEndsTheProcessWithoutSaving) {
    write_book("Macros.xlsm", {"macro Fill"});
    write_book("Book1.xlsx", {"sheet Sheet1"});
    auto host = make_host();
    const auto instance = host->start_instance();
    const auto macros = host->open_macro_book(instance, path("Macros.xlsm"));
    host->open_workbook(instance, path("Book1.xlsx"));
    host->run_macro(macros, "Fill");
    const DWORD pid = instance_pid();
    ASSERT_TRUE(running(pid));

    host->kill_instance(instance);

    EXPECT_FALSE(running(pid));
    EXPECT_EQ(read_book("Book1.xlsx"), Lines{"sheet Sheet1"});
    const Lines calls = transcript();
    ASSERT_GE(calls.size(), 2u);
    // No save, no close, no exit of its own.
    EXPECT_EQ(Lines(calls.end() - 2, calls.end()),
              (Lines{"Application.Run 'Macros.xlsm'!Fill", "Application.DisplayAlerts False"}));
}

// A spare Excel waits hidden until a run takes it; the run's first open
// shows it, so that a dialog could be seen.
TEST_F(ComHostTest, AStartedExcelWaitsHiddenUntilItsFirstOpen) {
    write_book("Macros.xlsm", {"macro Fill"});
    auto host = make_host();
    const auto instance = host->start_instance();
    EXPECT_EQ(transcript(), (Lines{"start", "Application.DisplayAlerts False"}));
    host->open_macro_book(instance, path("Macros.xlsm"));
    host->kill_instance(instance);
    const Lines calls = transcript();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[2], "Application.Visible True");
    EXPECT_EQ(calls[3], "Application.DisplayAlerts False");
}

// An instance counts as running until its process ends, however it ends.
TEST_F(ComHostTest, InstanceAliveUntilItsProcessEnds) {
    enum class End { from_outside, aborted, killed };
    const std::pair<const char*, End> cases[] = {
        {"terminated from outside", End::from_outside}, {"aborted", End::aborted}, {"killed", End::killed}};
    auto host = make_host();
    for (const auto& [what, end] : cases) {
        SCOPED_TRACE(what);
        std::filesystem::remove(dir / "journal.txt");
        const auto instance = host->start_instance();
        const DWORD pid = instance_pid();
        EXPECT_TRUE(host->instance_alive(instance));
        switch (end) {
            case End::from_outside: {
                const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
                ASSERT_NE(process, nullptr);
                TerminateProcess(process, 1);
                CloseHandle(process);
                ASSERT_TRUE(ends_within(pid, std::chrono::seconds(10)));
                break;
            }
            case End::aborted:  // false at once, though the process may take a moment to go
                host->abort_instance(instance);
                break;
            case End::killed:
                host->kill_instance(instance);
                break;
        }
        EXPECT_FALSE(host->instance_alive(instance));
        host->kill_instance(instance);
        EXPECT_FALSE(running(pid));
    }
    EXPECT_FALSE(host->instance_alive(orvalde::InstanceHandle{999}));
}

// Stopping a run: another thread ends the process while the run's thread is
// inside a call, which then fails; kill_instance cleans up after it.
TEST_F(ComHostTest, AbortFromAnotherThreadEndsTheCallInProgress) {
    write_book("Macros.xlsm", {"slow-macro Slow"});
    write_book("Book1.xlsx", {"sheet Sheet1"});
    auto host = make_host();
    const auto instance = host->start_instance();
    const auto macros = host->open_macro_book(instance, path("Macros.xlsm"));
    host->open_workbook(instance, path("Book1.xlsx"));
    std::thread stopper([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline &&
               transcript().back() != "Application.Run 'Macros.xlsm'!Slow")
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        host->abort_instance(instance);
        host->abort_instance(instance);  // twice is harmless
    });
    // Ended by the abort, not by the macro's own end: the call fails saying so.
    EXPECT_THAT([&] { host->run_macro(macros, "Slow"); },
                ::testing::ThrowsMessage<ExcelError>(AllOf(HasSubstr("Slow"), HasSubstr("Excel が終了したか"))));
    stopper.join();
    EXPECT_NO_THROW(host->kill_instance(instance));
    host->abort_instance(instance);  // an instance already ended: nothing
    EXPECT_FALSE(running(instance_pid()));
    EXPECT_EQ(read_book("Book1.xlsx"), Lines{"sheet Sheet1"});
}

TEST_F(ComHostTest, EveryExcelStartedIsHeldInAJob) {
    auto host = make_host();
    const auto first = host->start_instance();
    const auto second = host->start_instance();
    std::vector<DWORD> pids;
    for (const auto& c : journal())
        if (c.member == "start") pids.push_back(c.pid);
    ASSERT_EQ(pids.size(), 2u);
    BOOL test_in_job = TRUE;
    ASSERT_TRUE(IsProcessInJob(GetCurrentProcess(), nullptr, &test_in_job));
    EXPECT_FALSE(test_in_job);  // so the membership below is the backend's doing
    for (const DWORD pid : pids) {
        const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
        ASSERT_NE(process, nullptr);
        BOOL in_job = FALSE;
        EXPECT_TRUE(IsProcessInJob(process, nullptr, &in_job)) << GetLastError();
        EXPECT_TRUE(in_job) << pid;
        CloseHandle(process);
    }
    host->kill_instance(first);
    host->kill_instance(second);
}

// A program that is ended from outside (the task manager, a crash) takes its
// Excel with it: the child below is this test program, started to hold an
// instance until it is terminated.
TEST_F(ComHostTest, AnExcelDiesWithTheProgramThatStartedIt) {
    write_book("Book1.xlsx", {"sheet Sheet1"});
    SetEnvironmentVariableW(L"ORVALDE_CHILD_BOOK", (dir / "Book1.xlsx").wstring().c_str());
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring command = std::wstring(L"\"") + exe +
                           L"\" --gtest_also_run_disabled_tests --gtest_filter=ComHostChild.DISABLED_HoldsAnInstance";
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                   OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;  // its report is not ours
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child));
    CloseHandle(nul);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto book_closed = [&] {
        const auto calls = journal();
        return std::any_of(calls.begin(), calls.end(), [](const Call& c) { return c.member == "Workbook.Close"; });
    };
    while (std::chrono::steady_clock::now() < deadline && !book_closed())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const DWORD pid = instance_pid();
    ASSERT_NE(pid, 0u);
    ASSERT_TRUE(running(pid));

    TerminateProcess(child.hProcess, 1);
    WaitForSingleObject(child.hProcess, 10000);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);

    const bool ended = ends_within(pid, std::chrono::seconds(10));
    EXPECT_TRUE(ended);
    if (!ended) {  // leave nothing behind for the next test
        const HANDLE left = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
        TerminateProcess(left, 1);
        CloseHandle(left);
    }
    SetEnvironmentVariableW(L"ORVALDE_CHILD_BOOK", nullptr);
}

TEST(ComHostChild, DISABLED_HoldsAnInstance) {
    wchar_t book[MAX_PATH];
    ASSERT_TRUE(GetEnvironmentVariableW(L"ORVALDE_CHILD_BOOK", book, MAX_PATH));
    auto host = make_host();
    // Visible: a visible Excel (as the stand-in) never ends on its own, so
    // only the job can end it.
    const auto instance = host->start_instance();
    host->close_workbook(host->open_workbook(instance, path_to_utf8(std::filesystem::path(book))));
    Sleep(INFINITE);
}

// A sign-in or licence window refuses every call for a while at start-up:
// the start waits for it, within the bound.
TEST_F(ComHostTest, ExcelRefusingCallsAtStartIsWaitedFor) {
    SetEnvironmentVariableW(L"ORVALDE_STANDIN_REJECT_MS", L"1500");
    write_book("Book1.xlsx", {"sheet Sheet1", "sheet Data"});
    auto host = make_host(std::chrono::seconds(30));
    const auto instance = host->start_instance();
    EXPECT_EQ(host->list_sheet_names(host->open_workbook(instance, path("Book1.xlsx"))), (Lines{"Sheet1", "Data"}));
    host->kill_instance(instance);
    EXPECT_THAT(transcript(), Contains("rejecting"));
}

TEST_F(ComHostTest, ExcelRefusingCallsBeyondTheBoundFailsSayingHowLongItWaited) {
    SetEnvironmentVariableW(L"ORVALDE_STANDIN_REJECT_MS", L"120000");
    auto host = make_host(std::chrono::seconds(2));
    EXPECT_THAT([&] { host->start_instance(); },
                ::testing::ThrowsMessage<ExcelError>(AllOf(HasSubstr("2 秒待ちましたが受け付けられませんでした"),
                                                           HasSubstr("ライセンス"), HasSubstr("0x80010001"))));
    ASSERT_NE(instance_pid(), 0u);
    EXPECT_TRUE(ends_within(instance_pid(), std::chrono::seconds(5)));
}

// Excel turns alerts on again when a macro that turned them off ends: the
// next workbook's open must not find them on, or a damaged file waits at
// Excel's repair question.
TEST_F(ComHostTest, AlertsStayOffAfterAMacroThatSetsThem) {
    write_book("Macros.xlsm", {"macro-sets-alerts Quiet"});
    write_book("Book1.xlsx", {"sheet Sheet1"});
    write_book("壊れた.xlsx", {"sheet Sheet1", "corrupt"});
    auto host = make_host();
    std::ostringstream out, err;
    orvalde::RunControl control;
    orvalde::RunOptions options;
    options.keep_going = true;
    const orvalde::RunSummary summary = orvalde::controlled_run(
        {{"Quiet", "", ""}, "", {"Book1.xlsx", "壊れた.xlsx"}, dir.path(), settings_with_macro_book("Macros.xlsm")},
        *host, control, options, out, err);
    EXPECT_EQ(summary.ok, 1u);
    ASSERT_EQ(summary.failures.size(), 1u);
    EXPECT_EQ(summary.failures[0].workbook, "壊れた.xlsx");
    EXPECT_THAT(summary.failures[0].message, HasSubstr("破損しているため"));
    const Lines calls = transcript();
    expect_safe_opens(calls, "Macros.xlsm");
    const auto run = std::find(calls.begin(), calls.end(), "Application.Run 'Macros.xlsm'!Quiet");
    ASSERT_NE(run, calls.end());
    ASSERT_NE(run + 1, calls.end());
    EXPECT_EQ(*(run + 1), "Application.DisplayAlerts False");
}

// Excel calculates as the first workbook it opens was saved; each workbook
// is worked on, and saved, calculating automatically.
TEST_F(ComHostTest, WorkbooksAreWorkedOnCalculatingAutomatically) {
    write_book("Macros.xlsm", {"macro Fill", "calculation manual"});
    write_book("Book1.xlsx", {"sheet Sheet1"});
    write_book("Book2.xlsx", {"sheet Sheet1", "calculation manual"});
    auto host = make_host();
    std::ostringstream out, err;
    orvalde::testing::run_or_throw(
        {{"Fill", "", ""}, "", {"Book1.xlsx", "Book2.xlsx"}, dir.path(), settings_with_macro_book("Macros.xlsm")},
        *host, out, err);
    EXPECT_EQ(read_book("Book1.xlsx"), (Lines{"sheet Sheet1", "ran Macros.xlsm!Fill on Book1.xlsx/Sheet1"}));
    EXPECT_EQ(read_book("Book2.xlsx"), (Lines{"sheet Sheet1", "ran Macros.xlsm!Fill on Book2.xlsx/Sheet1"}));
    expect_safe_opens(transcript(), "Macros.xlsm");
}

// Office blocks the macros of a file from the Internet (its Mark of the
// Web): such a macro book or target is named before the run starts Excel.
TEST_F(ComHostTest, FilesFromTheInternetAreNamedBeforeTheRun) {
    struct Case {
        std::string what;
        std::vector<std::pair<std::string, int>> zones;  // file, ZoneId
        std::vector<std::string> named;                  // empty: the run goes ahead
    };
    const Case cases[] = {
        {"macro book from the Internet", {{"Macros.xlsm", 3}}, {"Macros.xlsm」"}},
        {"targets from the Internet and restricted sites",
         {{"Book2.xlsx", 3}, {"旧形式.xls", 4}},
         {"「Book2.xlsx」", "「旧形式.xls」"}},
        {"files from the intranet and trusted sites", {{"Macros.xlsm", 1}, {"Book2.xlsx", 2}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir / "journal.txt");
        write_book("Macros.xlsm", {"macro Fill"});
        const Lines run_list = {"Book1.xlsx", "Book2.xlsx", "旧形式.xls"};
        for (const auto& name : run_list) {
            write_book(name, {"sheet Sheet1"});
            std::filesystem::remove(dir / path_from_utf8(name + ":Zone.Identifier"));
        }
        std::filesystem::remove(dir / "Macros.xlsm:Zone.Identifier");
        for (const auto& [name, zone] : c.zones) {
            std::ofstream mark(dir / path_from_utf8(name + ":Zone.Identifier"), std::ios::binary);
            mark << "[ZoneTransfer]\r\nZoneId=" << zone << "\r\nHostUrl=https://example.com/\r\n";
        }
        auto host = make_host();
        std::ostringstream out, err;
        orvalde::RunControl control;
        const orvalde::RunSummary summary = orvalde::controlled_run(
            {{"Fill", "", ""}, "", run_list, dir.path(), settings_with_macro_book("Macros.xlsm")}, *host, control, {},
            out, err);
        if (c.named.empty()) {
            EXPECT_EQ(summary.end, orvalde::RunEnd::finished) << summary.error;
            EXPECT_EQ(summary.ok, 3u);
            continue;
        }
        EXPECT_EQ(summary.end, orvalde::RunEnd::failed);
        EXPECT_THAT(summary.error,
                    HasSubstr("インターネットから取得したファイルのため、Excel がマクロをブロックします"));
        EXPECT_THAT(summary.error, HasSubstr("「許可する」"));
        for (const auto& name : c.named) EXPECT_THAT(summary.error, HasSubstr(name));
        EXPECT_THAT(summary.error, Not(HasSubstr("「Book1.xlsx」")));
        EXPECT_TRUE(journal().empty());  // no Excel started
    }
    // What the check spares a run: the stand-in, as Office, will not run the
    // macros of a macro book from the Internet.
    std::ofstream(dir / "Macros.xlsm:Zone.Identifier") << "[ZoneTransfer]\r\nZoneId=3\r\n";
    auto host = make_host();
    const auto instance = host->start_instance();
    const auto macros = host->open_macro_book(instance, path("Macros.xlsm"));
    host->open_workbook(instance, path("Book1.xlsx"));
    EXPECT_THROW(host->run_macro(macros, "Fill"), ExcelError);
    host->kill_instance(instance);
}

// A macro that shows a message box waits for an answer nobody gives: its
// Excel is ended within the grace, far inside the time limit, the workbook
// fails naming the dialog and is left unsaved, and the next workbook gets an
// Excel of its own.
TEST_F(ComHostTest, ADialogLeftOpenByAMacroEndsThatWorkbookSoon) {
    write_book("Macros.xlsm", {"msgbox-macro Ask 集計が終わりました"});
    write_book("Book1.xlsx", {"sheet Sheet1"});
    write_book("Book2.xlsx", {"sheet Sheet1"});
    auto host = make_host(std::chrono::seconds(60), std::chrono::seconds(1));
    std::ostringstream out, err;
    orvalde::RunControl control;
    orvalde::RunOptions options;
    options.keep_going = true;
    options.time_limit = std::chrono::minutes(10);
    const auto started = std::chrono::steady_clock::now();
    const orvalde::RunSummary summary = orvalde::controlled_run(
        {{"Ask", "", ""}, "", {"Book1.xlsx", "Book2.xlsx"}, dir.path(), settings_with_macro_book("Macros.xlsm")}, *host,
        control, options, out, err);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_EQ(summary.end, orvalde::RunEnd::finished);
    ASSERT_EQ(summary.failures.size(), 2u);
    for (const auto& failure : summary.failures) {
        SCOPED_TRACE(failure.workbook);
        EXPECT_THAT(failure.message, AllOf(HasSubstr("マクロ「Ask」がブック「"), HasSubstr(failure.workbook + "」の"),
                                           HasSubstr("ダイアログ「Microsoft Excel: 集計が終わりました」"),
                                           HasSubstr("保存していません")));
        EXPECT_EQ(read_book(failure.workbook), Lines{"sheet Sheet1"});
    }
    std::vector<DWORD> pids;
    for (const auto& c : journal())
        if (c.member == "start") pids.push_back(c.pid);
    EXPECT_GE(pids.size(), 2u);
    for (const DWORD pid : pids) EXPECT_FALSE(running(pid));
}

// A window of the macro's own that waits for no answer (Excel's stays
// enabled) is no dialog, however long it stays up.
TEST_F(ComHostTest, AWindowThatHoldsNothingDisabledIsNoDialog) {
    write_book("Macros.xlsm", {"progress-macro Report"});
    write_book("Book1.xlsx", {"sheet Sheet1"});
    auto host = make_host(std::chrono::seconds(60), std::chrono::milliseconds(500));
    std::ostringstream out, err;
    orvalde::testing::run_or_throw(
        {{"Report", "", ""}, "", {"Book1.xlsx"}, dir.path(), settings_with_macro_book("Macros.xlsm")}, *host, out, err);
    EXPECT_THAT(transcript(), Contains("progress-window"));
    EXPECT_EQ(read_book("Book1.xlsx").back(), "ran Macros.xlsm!Report on Book1.xlsx/Sheet1");
}

TEST(ComHostNotRegistered, StartingGivesAClearMessage) {
    orvalde::ComHostOptions options;
    options.prog_id = ORVALDE_UNREGISTERED_PROG_ID;
    auto host = orvalde::make_com_host(options);
    EXPECT_THAT([&] { host->start_instance(); },
                ::testing::ThrowsMessage<ExcelError>(
                    AllOf(HasSubstr("Excel が見つかりません"), HasSubstr("0x800401F3"))));  // CO_E_CLASSSTRING
}

}  // namespace

namespace {

std::vector<std::string> cells_as_text(const orvalde::SheetCells& sheet) {
    std::vector<std::string> out;
    for (const auto& c : sheet.cells)
        out.push_back(orvalde::cell_name(c.row, c.column) + "=" + c.value + (c.is_number ? "#" : "") +
                      (c.is_date ? " date" : "") + (c.formula.empty() ? "" : " " + c.formula));
    return out;
}

}  // namespace

// Each sheet's used range is read whole (Value and Formula once each), a
// range of one cell as the single value Excel gives for it; sheets beyond
// the bound are not read. A run reports what its macro changed.
TEST_F(ComHostTest, ReadCellsTakesEachUsedRangeWholeAndARunCountsTheChanges) {
    write_book("Macros.xlsm", {"macro Edit", "macro-writes Edit Data B3 new", "macro-deletes-sheet Edit Old"});
    write_book("Book1.xlsx",
               {"sheet Data", "sheet One", "sheet Empty", "sheet Old", "cell Data B2 1.5", "formula Data C3 3 =B2*2",
                "cell Data D2 text", "cell Data B3 TRUE", "cell One A1 #DIV/0!", "cell Old A1 x"});
    {
        auto host = make_host();
        const auto instance = host->start_instance();
        const auto book = host->open_workbook(instance, path("Book1.xlsx"));
        const auto all = host->read_cells(book, 100);
        ASSERT_EQ(all.size(), 4u);
        EXPECT_EQ(all[0].name, "Data");
        EXPECT_EQ(cells_as_text(all[0]), (Lines{"B2=1.5#", "D2=text", "B3=TRUE", "C3=3# =B2*2"}));
        EXPECT_EQ(cells_as_text(all[1]), Lines{"A1=#DIV/0!"});
        EXPECT_TRUE(all[2].cells.empty());
        EXPECT_FALSE(all[2].too_big);
        const Lines calls = transcript();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "Range.Value Book1.xlsx/Data"), 1);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "Range.Formula Book1.xlsx/Data"), 1);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "Range.Value2 Book1.xlsx/Data"), 0);  // no dates there

        // Data's B2:D3 takes six cells of the bound; nothing is left for the rest.
        const auto bounded = host->read_cells(book, 6);
        EXPECT_FALSE(bounded[0].too_big);
        EXPECT_EQ(bounded[0].cells.size(), 4u);
        EXPECT_TRUE(bounded[1].too_big && bounded[2].too_big && bounded[3].too_big);
        EXPECT_TRUE(bounded[1].cells.empty());
        host->kill_instance(instance);
    }
    auto host = make_host();
    std::ostringstream out, err;
    orvalde::RunControl control;
    orvalde::RunOptions options;
    options.log_folder = dir / "logs";
    const orvalde::RunSummary summary = orvalde::controlled_run(
        {{"Edit", "", ""}, "Data", {"Book1.xlsx"}, dir.path(), settings_with_macro_book("Macros.xlsm")}, *host, control,
        options, out, err);
    EXPECT_EQ(summary.end, orvalde::RunEnd::finished) << err.str();
    EXPECT_THAT(out.str(), HasSubstr("Book1.xlsx .......OK（変更 1 セル、シート削除 1）\n"));
    EXPECT_TRUE(std::filesystem::exists(path_from_utf8(summary.change_report)));
}

// Value tells the numbers shown as dates or times (and currency, which it
// cuts to four places); their numbers come whole from Value2, read only for
// a sheet that holds either. A date or time written by a macro is one in the
// run's report.
TEST_F(ComHostTest, NumbersShownAsDatesAreToldByValueReadWholeAndReportedAsDates) {
    write_book("Macros.xlsm", {"macro Stamp", "macro-writes Stamp Data B2 46390.63", "macro-writes Stamp Data C2 46391",
                               "macro-writes Stamp Data D2 0.75", "macro-writes Stamp Data H2 3.5"});
    write_book("Book1.xlsx",
               {"sheet Data", "sheet Plain", "format Data B2 date", "format Data C2 date", "format Data D2 date",
                "format Data E2 currency", "format Data F2 date", "format Data G2 date", "cell Data B2 46390",
                "cell Data D2 0.5", "cell Data E2 1.23456", "formula Data F2 46390.25 =B2+0.25", "cell Data G2 text",
                "cell Data H2 2.5", "cell Plain A1 7"});
    {
        auto host = make_host();
        const auto instance = host->start_instance();
        const auto book = host->open_workbook(instance, path("Book1.xlsx"));
        const auto cells = host->read_cells(book, 100);
        ASSERT_EQ(cells.size(), 2u);
        EXPECT_EQ(cells_as_text(cells[0]), (Lines{"B2=46390# date", "D2=0.5# date", "E2=1.23456#",
                                                  "F2=46390.25# date =B2+0.25", "G2=text", "H2=2.5#"}));
        EXPECT_EQ(cells_as_text(cells[1]), Lines{"A1=7#"});
        const Lines calls = transcript();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "Range.Value2 Book1.xlsx/Data"), 1);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "Range.Value2 Book1.xlsx/Plain"), 0);
        host->kill_instance(instance);
    }
    auto host = make_host();
    std::ostringstream out, err;
    orvalde::RunControl control;
    orvalde::RunOptions options;
    options.log_folder = dir / "logs";
    const orvalde::RunSummary summary = orvalde::controlled_run(
        {{"Stamp", "", ""}, "Data", {"Book1.xlsx"}, dir.path(), settings_with_macro_book("Macros.xlsm")}, *host,
        control, options, out, err);
    ASSERT_EQ(summary.end, orvalde::RunEnd::finished) << err.str();
    const auto formats = orvalde::testing::formats_after(path_from_utf8(summary.change_report));
    const std::pair<const char*, const char*> cases[] = {
        {"B2", "yyyy/mm/dd hh:mm:ss"}, {"C2", "yyyy/mm/dd"}, {"D2", "hh:mm:ss"}, {"H2", ""}};
    for (const auto& [cell, code] : cases) {
        SCOPED_TRACE(cell);
        ASSERT_TRUE(formats.contains(cell));
        EXPECT_EQ(formats.at(cell), code);
    }
}

// The COM backend through real COM calls to the stand-in server, which is
// registered while these tests run (under Wine as Excel.Application).
#include "core/probe.hpp"
#include "core/run.hpp"
#include "excel/com/com_host.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/working_folder.hpp"
#include "text/utf8.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using orvalde::ExcelError;
using orvalde::path_from_utf8;
using orvalde::path_to_utf8;

struct Call {
    DWORD pid = 0;
    std::string member;
    std::string argument;
};

std::unique_ptr<orvalde::ExcelHost> make_host() {
    if (std::string(ORVALDE_STANDIN_PROG_ID) == orvalde::ComHostOptions{}.prog_id) return orvalde::make_com_host();
    orvalde::ComHostOptions options;
    options.prog_id = ORVALDE_STANDIN_PROG_ID;
    return orvalde::make_com_host(options);
}

bool running(DWORD pid) {
    const HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) return false;
    const bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return alive;
}

std::string base_name(const std::string& path) { return path.substr(path.find_last_of('\\') + 1); }

class ComHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetEnvironmentVariableW(L"ORVALDE_STANDIN_JOURNAL", (dir / "journal.txt").wstring().c_str());
    }

    std::string path(const std::string& name) const { return path_to_utf8(dir / path_from_utf8(name)); }

    void write_book(const std::string& name, const std::vector<std::string>& lines) const {
        std::ofstream out(dir / path_from_utf8(name), std::ios::binary);
        for (const auto& line : lines) out << line << '\n';
    }

    std::vector<std::string> read_book(const std::string& name) const {
        std::ifstream in(dir / path_from_utf8(name), std::ios::binary);
        std::vector<std::string> lines;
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
    std::vector<std::string> transcript() const {
        std::vector<std::string> lines;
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

TEST_F(ComHostTest, WholeRunOverTwoWorkbooksWithASheetAndTwoMacros) {
    write_book("Macros.xlsm", {"macro First", "macro Second"});
    write_book("Book1.xlsx", {"sheet Sheet1", "sheet Data"});
    write_book("旧形式.xls", {"sheet Data", "sheet Sheet2"});
    auto host = make_host();
    std::ostringstream out, err;

    orvalde::batch_run({"First", "Second", ""}, "Data", {"Book1.xlsx", "旧形式.xls"}, dir.path(), *host, out, err,
                       settings_with_macro_book("Macros.xlsm"));

    EXPECT_EQ(
        out.str(),
        "マクロを実行しています.......\nBook1.xlsx .......OK\n旧形式.xls .......OK\nマクロの実行が完了しました\n");
    EXPECT_EQ(err.str(), "");
    const std::vector<std::string> expected = {
        "start",
        "Application.Visible True",
        "Workbooks.Open Macros.xlsm UpdateLinks=0",
        "Workbooks.Open Book1.xlsx UpdateLinks=0",
        "Workbook.Activate Book1.xlsx",
        "Worksheet.Activate Book1.xlsx/Data",
        "Application.Run 'Macros.xlsm'!First",
        "Application.Run 'Macros.xlsm'!Second",
        "Workbook.Save Book1.xlsx",
        "Workbook.Close Book1.xlsx",
        "Workbooks.Open 旧形式.xls UpdateLinks=0",
        "Workbook.Activate 旧形式.xls",
        "Worksheet.Activate 旧形式.xls/Data",
        "Application.Run 'Macros.xlsm'!First",
        "Application.Run 'Macros.xlsm'!Second",
        "Workbook.CheckCompatibility 旧形式.xls=False",
        "Workbook.Save 旧形式.xls",
        "Workbook.Close 旧形式.xls",
    };
    EXPECT_EQ(transcript(), expected);
    // What the macros did reached the files, on the chosen sheet, in order.
    EXPECT_EQ(read_book("Book1.xlsx"),
              (std::vector<std::string>{"sheet Sheet1", "sheet Data", "ran Macros.xlsm!First on Book1.xlsx/Data",
                                        "ran Macros.xlsm!Second on Book1.xlsx/Data"}));
    EXPECT_EQ(read_book("旧形式.xls").back(), "ran Macros.xlsm!Second on 旧形式.xls/Data");
    // The stand-in, like a visible Excel, outlives our references: only
    // kill_instance can have ended it.
    ASSERT_NE(instance_pid(), 0u);
    EXPECT_FALSE(running(instance_pid()));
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
        host->open_workbook(instance, path(c.book));
        host->open_workbook(instance, path("Target.xlsx"));
        EXPECT_NO_THROW(host->run_macro(host->macro_book(instance, path(c.book)), c.macro));
        host->kill_instance(instance);
        EXPECT_EQ(journal().back().member, "Application.Run");
        EXPECT_EQ(journal().back().argument, c.reference);
    }
}

TEST_F(ComHostTest, FailuresCarryTheServersDescriptionAndEndTheInstance) {
    struct Case {
        std::string what;
        std::vector<std::string> target;  // Book1.xlsx
        std::string sheet;
        std::string macro;
        std::vector<std::string> run_list;
        std::vector<std::string> message_parts;
    };
    const Case cases[] = {
        {"missing sheet",
         {"sheet Sheet1"},
         "集計表",
         "Fill",
         {"Book1.xlsx"},
         {"集計表", "Book1.xlsx", "インデックスが有効範囲にありません。", "0x8002000B"}},
        {"sheet differing in case only",
         {"sheet Data"},
         "DATA",
         "Fill",
         {"Book1.xlsx"},
         {"DATA", "Book1.xlsx", "大文字・小文字"}},
        {"missing macro",
         {"sheet Sheet1"},
         "",
         "Nope",
         {"Book1.xlsx"},
         {"Nope", "マクロ ''Macros.xlsm'!Nope' を実行できません。", "0x800A03EC"}},
        {"failing macro",
         {"sheet Sheet1"},
         "",
         "Broken",
         {"Book1.xlsx"},
         {"Broken", "実行時エラー '1004': 範囲が不正です。", "0x800A03EC"}},
        {"failing save",
         {"sheet Sheet1", "fail-save ディスクに空きがありません。"},
         "",
         "Fill",
         {"Book1.xlsx"},
         {"Book1.xlsx", "保存", "ディスクに空きがありません。", "0x800A03EC"}},
        {"missing workbook",
         {"sheet Sheet1"},
         "",
         "Fill",
         {"無い.xlsx"},
         {"無い.xlsx", "が見つかりません。", "0x800A03EC"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir / "journal.txt");
        write_book("Macros.xlsm", {"macro Fill", "fail-macro Broken 実行時エラー '1004': 範囲が不正です。"});
        write_book("Book1.xlsx", c.target);
        auto host = make_host();
        std::ostringstream out, err;
        try {
            orvalde::batch_run({c.macro, "", ""}, c.sheet, c.run_list, dir.path(), *host, out, err,
                               settings_with_macro_book("Macros.xlsm"));
            ADD_FAILURE() << "no error";
        } catch (const ExcelError& e) {
            for (const auto& part : c.message_parts)
                EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
        }
        EXPECT_EQ(read_book("Book1.xlsx"), c.target);  // nothing saved
        EXPECT_FALSE(running(instance_pid()));
    }
}

TEST_F(ComHostTest, StartUpProbeHidesTheInstanceAndListsSheets) {
    write_book("Book1.xlsx", {"sheet Sheet1", "sheet データ", "sheet Sheet3"});
    auto host = make_host();
    std::ostringstream out, err;
    orvalde::FolderProbe probe;
    {
        // The probe looks at the working folder, as the program does at start.
        const orvalde::testing::CurrentFolder in_folder(dir.path());
        probe = orvalde::probe_working_folder(*host, out, err);
    }
    EXPECT_EQ(probe.workbooks, std::vector<std::string>{"Book1.xlsx"});
    EXPECT_EQ(probe.sheet_names, (std::vector<std::string>{"Sheet1", "データ", "Sheet3"}));
    EXPECT_EQ(err.str(), "");
    const std::vector<std::string> expected = {
        "start",
        "Application.Visible True",
        "Application.Visible False",
        "Application.DisplayAlerts False",
        "Workbooks.Open Book1.xlsx UpdateLinks=0",
        "Workbook.Close Book1.xlsx",
    };
    auto calls = transcript();
    if (!calls.empty() && calls.back() == "exit") calls.pop_back();  // a hidden one may end by itself first
    EXPECT_EQ(calls, expected);
    EXPECT_FALSE(running(instance_pid()));
}

TEST_F(ComHostTest, KillEndsTheProcessWithoutSaving) {
    write_book("Macros.xlsm", {"macro Fill"});
    write_book("Book1.xlsx", {"sheet Sheet1"});
    auto host = make_host();
    const auto instance = host->start_instance();
    host->open_workbook(instance, path("Macros.xlsm"));
    host->open_workbook(instance, path("Book1.xlsx"));
    host->run_macro(host->macro_book(instance, path("Macros.xlsm")), "Fill");
    const DWORD pid = instance_pid();
    ASSERT_TRUE(running(pid));

    host->kill_instance(instance);

    EXPECT_FALSE(running(pid));
    EXPECT_EQ(read_book("Book1.xlsx"), (std::vector<std::string>{"sheet Sheet1"}));
    EXPECT_EQ(transcript().back(), "Application.Run 'Macros.xlsm'!Fill");  // no save, no close, no exit of its own
}

TEST(ComHostNotRegistered, StartingGivesAClearMessage) {
    orvalde::ComHostOptions options;
    options.prog_id = ORVALDE_UNREGISTERED_PROG_ID;
    auto host = orvalde::make_com_host(options);
    try {
        host->start_instance();
        ADD_FAILURE() << "no error";
    } catch (const ExcelError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("Excel が見つかりません"), std::string::npos) << message;
        EXPECT_NE(message.find("0x800401F3"), std::string::npos) << message;  // CO_E_CLASSSTRING
    }
}

}  // namespace

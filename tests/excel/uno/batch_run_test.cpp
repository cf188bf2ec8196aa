// Whole batch runs on a real engine, in a temporary working folder.
#include "core/run.hpp"
#include "excel/uno/uno_host.hpp"
#include "tests/excel/forwarding_host.hpp"
#include "tests/excel/uno/fixtures.hpp"
#include "tests/excel/uno/test_books.hpp"
#include "tests/support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <functional>
#include <sstream>

namespace orvalde::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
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
        make_macro_book(book_path(), test_macros);
        macro_book_bytes = file_bytes(book_path());
    }
    void TearDown() override {
        EXPECT_EQ(child_engine_pids(), std::vector<int>{});
        EXPECT_EQ(file_bytes(book_path()), macro_book_bytes);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "book"), fs::directory_iterator()), 1);
        for (const auto& e : fs::directory_iterator(dir / "work"))
            EXPECT_FALSE(e.path().filename().string().starts_with(".~lock.") &&
                         file_bytes(e.path()).find("otherhost") == std::string::npos)
                << e.path();
    }

    std::string book_path() const { return (dir / "book" / "マクロ.ods").string(); }
    std::string target(const std::string& name) const { return (dir / "work" / name).string(); }
    void make_target(const std::string& name, const std::string& a1 = "") {
        make_workbook(target(name), {{"表紙", {{"A1", "cover"}}}, {"データ", {{"A1", a1}}}});
    }

    // Runs the batch on sheet データ of the targets in work/.
    void run(ExcelHost& host, const MacroNames& names, const std::vector<std::string>& run_list) {
        out.str("");
        err.str("");
        RunSettings settings;
        settings.resolve_macro_book_path = [this] { return std::optional<std::string>(book_path()); };
        settings.save_macro_names = [](const MacroNames&) {};
        batch_run(names, "データ", run_list, dir / "work", host, out, err, settings);
    }

    TempDir dir;
    std::string macro_book_bytes;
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
    };
    const auto host = make_uno_host();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : fs::directory_iterator(dir / "work")) fs::remove_all(e.path());
        make_target("A.xlsx");
        make_target("C.xlsx");
        c.prepare(*this);
        const std::string b_before = fs::is_regular_file(target("B.xlsx")) ? file_bytes(target("B.xlsx")) : "";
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
        if (!b_before.empty()) {
            EXPECT_EQ(file_bytes(target("B.xlsx")), b_before);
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
        ThrowsMessage<ExcelError>("マクロ「NoSuchMacro」がマクロブック「" + book_path() + "」に見つかりません。"));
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
        ThrowsMessage<ExcelError>("表計算エンジン (LibreOffice) が異常終了しました。"));
    EXPECT_EQ(out.str(), start_line + "A.xlsx .......OK\nB.xlsx .......");
    EXPECT_EQ(child_engine_pids(), std::vector<int>{});
    EXPECT_EQ(read_cell(target("B.xlsx"), "データ", "B2"), "");

    EXPECT_NO_THROW(run(*host, {"MarkBasic", "", ""}, {"A.xlsx", "B.xlsx"}));
    EXPECT_EQ(out.str(), start_line + "A.xlsx .......OK\nB.xlsx .......OK\n" + end_line);
    EXPECT_EQ(read_cell(target("B.xlsx"), "データ", "B2"), "basic:データ");
}

}  // namespace
}  // namespace orvalde::testing

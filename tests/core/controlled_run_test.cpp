// The run as the window drives it: stop, abort, the time limit, keep going,
// the log and the folder lock, with the scripted engine on the run's own
// thread where the test steers it from outside.
#include "core/folder_lock.hpp"
#include "core/run.hpp"
#include "core/run_log.hpp"
#include "tests/support/scripted_host.hpp"
#include "tests/support/temp_dir.hpp"
#include "text/utf8.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using namespace orvalde;
using namespace std::chrono_literals;
using orvalde::testing::ScriptedHost;
using orvalde::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// std::regex, the same on every system: GoogleTest's own regex is POSIX here
// and a reduced syntax without brackets on Windows.
bool matches(const std::string& text, const char* pattern) { return std::regex_match(text, std::regex(pattern)); }

const std::string kBook = "/books/PERSONAL.ods";
const fs::path kFolder = "/work/folder";

std::string in_folder(const std::string& name) { return path_to_utf8(fs::absolute(kFolder / name)); }

std::vector<std::string> lines_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    if (!line.empty() && line.back() == '\t') fields.push_back("");
    return fields;
}

struct Harness {
    ScriptedHost host;
    RunControl control;
    RunOptions options;
    TempDir settings{"orvalde-run-settings"};
    std::ostringstream out, err;
    std::vector<std::string> events;  // progress, as "started 3", "begin 0 a.xlsx", "end 1"
    std::vector<std::string> list{"Book1.xlsx", "Book2.xlsx", "Book3.xlsx"};
    RunSummary summary;

    Harness() {
        options.log_folder = settings / "logs";
        options.lock_folder = settings / "locks";
        options.progress.started = [this](std::size_t total) { events.push_back("started " + std::to_string(total)); };
        options.progress.workbook_started = [this](std::size_t i, const std::string& name) {
            events.push_back("begin " + std::to_string(i) + " " + name);
        };
        options.progress.workbook_ended = [this](std::size_t done) { events.push_back("end " + std::to_string(done)); };
    }
    RunRequest request() const {
        return {{"A", "B", ""},
                "",
                list,
                kFolder,
                {[] { return std::optional<std::string>(kBook); }, [](const MacroNames&) {}}};
    }
    void run() { summary = controlled_run(request(), host, control, options, out, err); }
    // The run on a thread of its own, as the window starts it.
    std::thread start() {
        return std::thread([this] { run(); });
    }
    std::vector<std::string> log() const { return lines_of(path_from_utf8(summary.log_file)); }
};

// The calls of one workbook that went well in instance `instance`.
std::vector<std::string> done_calls(const std::string& name, int instance = 1) {
    const std::string path = in_folder(name), i = std::to_string(instance);
    return {
        "open_workbook(" + i + "," + path + ")", "macro_book(" + i + "," + kBook + ")", "run_macro(A)", "run_macro(B)",
        "save_workbook(" + path + ")",           "close_workbook(" + path + ")"};
}

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace

TEST(ControlledRun, AWellEndedRunPrintsAsBeforeAndLogsEveryWorkbook) {
    Harness h;
    h.run();
    EXPECT_EQ(h.out.str(),
              "マクロを実行しています.......\nBook1.xlsx .......OK\nBook2.xlsx .......OK\nBook3.xlsx .......OK\n"
              "マクロの実行が完了しました\n");
    EXPECT_EQ(h.summary.end, RunEnd::finished);
    EXPECT_EQ(h.summary.ok, 3u);
    EXPECT_TRUE(summary_lines(h.summary).empty());
    EXPECT_THAT(h.events, ElementsAre("started 3", "begin 0 Book1.xlsx", "end 1", "begin 1 Book2.xlsx", "end 2",
                                      "begin 2 Book3.xlsx", "end 3"));
    const auto log = h.log();
    ASSERT_EQ(log.size(), 3u);
    const auto fields = fields_of(log[0]);
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_TRUE(matches(fields[0], "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")) << fields[0];
    EXPECT_EQ(fields[1], in_folder("Book1.xlsx"));
    EXPECT_EQ(fields[2], "OK");
    EXPECT_TRUE(matches(fields[3], "[0-9]+\\.[0-9]")) << fields[3];
    EXPECT_EQ(fields[4], "");
    // The lock is gone with the run.
    EXPECT_TRUE(fs::is_empty(h.settings / "locks"));
}

// With keep-going on, a failing workbook is closed unsaved, or its engine
// started afresh when the failure ended it, and the next one is worked on.
TEST(ControlledRun, KeepGoingPastEachKindOfFailure) {
    const std::string b2 = in_folder("Book2.xlsx");
    struct Case {
        const char* kind;
        std::function<void(Harness&)> arrange;
        std::string message;
        std::vector<std::string> book2_calls;  // from Book2's open to Book3's open
        int book3_instance;
    };
    const Case cases[] = {
        {"failing macro",
         [](Harness& h) { h.host.fail_at("run_macro", 3, "マクロ「A」の実行時エラー"); },
         "マクロ「A」の実行時エラー",
         {"open_workbook(1," + b2 + ")", "macro_book(1," + kBook + ")", "run_macro(A)", "close_workbook(" + b2 + ")"},
         1},
        {"broken workbook",
         [](Harness& h) { h.host.fail_at("open_workbook", 3, "ブック「Book2.xlsx」を開けません"); },
         "ブック「Book2.xlsx」を開けません",
         {"open_workbook(1," + b2 + ")", "list_sheet_names(" + kBook + ")"},
         1},
        {"engine gone",
         [](Harness& h) {
             h.host.fail_at("save_workbook", 2, "表計算エンジンが異常終了しました");
             h.host.fail_at("close_workbook", 2, "表計算エンジンが異常終了しました");
         },
         "表計算エンジンが異常終了しました",
         {"open_workbook(1," + b2 + ")", "macro_book(1," + kBook + ")", "run_macro(A)", "run_macro(B)",
          "save_workbook(" + b2 + ")", "close_workbook(" + b2 + ")", "kill_instance(1)", "start_instance()",
          "open_workbook(2," + kBook + ")"},
         2},
        {"time limit",
         [](Harness& h) {
             h.options.time_limit = 100ms;
             h.host.hold_at("run_macro", 4);  // B of Book2 never ends
         },
         "ブック「Book2.xlsx」のマクロ「B」が制限時間（0.1 秒）を過ぎても終わらないため、表計算エンジンを終了しました。"
         "このブックは保存していません。",
         {"open_workbook(1," + b2 + ")", "macro_book(1," + kBook + ")", "run_macro(A)", "run_macro(B)",
          "abort_instance(1)", "kill_instance(1)", "start_instance()", "open_workbook(2," + kBook + ")"},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        Harness h;
        h.options.keep_going = true;
        c.arrange(h);
        h.run();

        // The summary and the error stream name the workbook, once: unless
        // the message does, before it.
        const bool named = c.message.find("Book2.xlsx") != std::string::npos;
        EXPECT_EQ(h.out.str(),
                  "マクロを実行しています.......\nBook1.xlsx .......OK\nBook2.xlsx .......失敗\n"
                  "Book3.xlsx .......OK\nマクロの実行が完了しました\n成功 2 件、失敗 1 件\n" +
                      (named ? "" : std::string("Book2.xlsx: ")) + c.message + "\nログ: " + h.summary.log_file + "\n");
        EXPECT_EQ(h.err.str(), (named ? "" : std::string("ブック「Book2.xlsx」: ")) + c.message + "\n");
        EXPECT_EQ(h.summary.end, RunEnd::finished);
        EXPECT_EQ(h.summary.ok, 2u);
        ASSERT_EQ(h.summary.failures.size(), 1u);
        EXPECT_EQ(h.summary.failures[0].workbook, "Book2.xlsx");
        EXPECT_EQ(h.summary.failures[0].message, c.message);
        EXPECT_THAT(h.host.saved, ElementsAre(in_folder("Book1.xlsx"), in_folder("Book3.xlsx")));
        const std::vector<std::string> expected = joined({{"start_instance()", "open_workbook(1," + kBook + ")"},
                                                          done_calls("Book1.xlsx"),
                                                          c.book2_calls,
                                                          done_calls("Book3.xlsx", c.book3_instance),
                                                          {"kill_instance(" + std::to_string(c.book3_instance) + ")"}});
        EXPECT_EQ(h.host.calls, expected);
        EXPECT_TRUE(h.host.live_instances().empty());

        const auto log = h.log();
        ASSERT_EQ(log.size(), 3u);
        const auto failed = fields_of(log[1]);
        ASSERT_EQ(failed.size(), 5u);
        EXPECT_EQ(failed[1], b2);
        EXPECT_EQ(failed[2], "失敗");
        EXPECT_EQ(failed[4], c.message);
        EXPECT_EQ(fields_of(log[2])[2], "OK");
    }
}

TEST(ControlledRun, WithoutKeepGoingTheTimeLimitEndsTheRunNamingWorkbookAndMacro) {
    Harness h;
    h.options.time_limit = 100ms;
    h.host.hold_at("run_macro", 3);  // A of Book2 never ends
    h.run();
    const std::string message =
        "ブック「Book2.xlsx」のマクロ「A」が制限時間（0.1 秒）を過ぎても終わらないため、表計算エンジンを終了しました。"
        "このブックは保存していません。";
    EXPECT_EQ(h.summary.end, RunEnd::failed);
    EXPECT_EQ(h.summary.error, message);
    EXPECT_EQ(h.out.str(), "マクロを実行しています.......\nBook1.xlsx .......OK\nBook2.xlsx .......");
    EXPECT_EQ(h.err.str(), message + "\n");
    EXPECT_THAT(h.host.saved, ElementsAre(in_folder("Book1.xlsx")));
    EXPECT_THAT(h.host.arguments_of("abort_instance"), ElementsAre("1"));
    EXPECT_EQ(h.host.calls.back(), "kill_instance(1)");
    EXPECT_TRUE(h.host.live_instances().empty());
    EXPECT_EQ(fields_of(h.log().back())[4], message);
    EXPECT_THAT(summary_lines(h.summary),
                ElementsAre("エラーのため実行を終了しました。3 件中 1 件のブックを処理しました。", message,
                            "ログ: " + h.summary.log_file));
}

// 中止 once: the workbook in hand is finished, nothing is opened after it.
TEST(ControlledRun, AStopBetweenWorkbooksFinishesTheOneInHand) {
    Harness h;
    h.host.hold_at("run_macro", 3);  // inside Book2
    std::thread run = h.start();
    ASSERT_TRUE(h.host.wait_until_held());
    h.control.request_stop();
    h.host.release();
    run.join();

    EXPECT_EQ(h.summary.end, RunEnd::stopped);
    EXPECT_EQ(h.host.calls, joined({{"start_instance()", "open_workbook(1," + kBook + ")"},
                                    done_calls("Book1.xlsx"),
                                    done_calls("Book2.xlsx"),
                                    {"kill_instance(1)"}}));
    EXPECT_EQ(h.out.str(),
              "マクロを実行しています.......\nBook1.xlsx .......OK\nBook2.xlsx .......OK\n"
              "実行を中止しました。3 件中 2 件のブックを処理しました。\nログ: " +
                  h.summary.log_file + "\n");
    EXPECT_EQ(h.err.str(), "");
    EXPECT_EQ(h.log().size(), 2u);
}

// 中止 twice, or the program ending: the engine is ended in the middle of a
// step, the workbook in hand is not saved, and the instance is still cleaned up.
TEST(ControlledRun, AnAbortEndsTheEngineInTheMiddleOfAStep) {
    for (const char* step : {"run_macro", "save_workbook"}) {
        SCOPED_TRACE(step);
        Harness h;
        h.options.keep_going = true;                                     // an abort is no failure to go past
        h.host.hold_at(step, std::string(step) == "run_macro" ? 3 : 2);  // inside Book2
        std::thread run = h.start();
        ASSERT_TRUE(h.host.wait_until_held());
        h.control.abort();
        run.join();

        EXPECT_EQ(h.summary.end, RunEnd::stopped);
        EXPECT_THAT(h.host.saved, ElementsAre(in_folder("Book1.xlsx")));
        EXPECT_THAT(h.host.arguments_of("abort_instance"), ElementsAre("1"));
        EXPECT_EQ(h.host.calls.back(), "kill_instance(1)");
        EXPECT_TRUE(h.host.live_instances().empty());
        EXPECT_EQ(h.out.str(),
                  "マクロを実行しています.......\nBook1.xlsx .......OK\nBook2.xlsx .......中止\n"
                  "実行を中止しました。3 件中 1 件のブックを処理しました。\nログ: " +
                      h.summary.log_file + "\n");
        EXPECT_EQ(h.err.str(), "");
        const auto log = h.log();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(fields_of(log[1])[2], "中止");
    }
}

// An abort while the engine is still starting ends it as soon as it is there.
TEST(ControlledRun, AnAbortDuringTheEnginesStartEndsItOnceStarted) {
    Harness h;
    h.host.hold_at("start_instance");
    std::thread run = h.start();
    ASSERT_TRUE(h.host.wait_until_held());
    h.control.abort();
    h.host.release();  // the start itself cannot be cut short
    run.join();
    EXPECT_EQ(h.summary.end, RunEnd::stopped);
    EXPECT_THAT(h.host.calls, ElementsAre("start_instance()", "abort_instance(1)", "open_workbook(1," + kBook + ")",
                                          "kill_instance(1)"));
    EXPECT_EQ(h.err.str(), "");
    EXPECT_THAT(summary_lines(h.summary),
                ElementsAre("実行を中止しました。3 件中 0 件のブックを処理しました。", "ログ: " + h.summary.log_file));
}

TEST(ControlledRun, ASecondRunInTheSameFolderIsRefusedWhileTheFirstHoldsIt) {
    Harness h;
    const std::string busy =
        "フォルダー「" + path_to_utf8(kFolder) +
        "」では、別の Orvalde がマクロを実行中です。その実行が終わってから、もう一度実行してください。";
    {
        FolderLock first(h.options.lock_folder, kFolder);
        EXPECT_TRUE(fs::exists(first.file()));
        // Another spelling of the same folder meets the same lock.
        EXPECT_EQ(folder_lock_file(h.options.lock_folder, kFolder / "sub" / ".."), first.file());
        h.run();
        EXPECT_EQ(h.summary.end, RunEnd::failed);
        EXPECT_EQ(h.summary.error, busy);
        EXPECT_EQ(h.err.str(), busy + "\n");
        // The folder as the command line's "." leaves it is shown plainly.
        EXPECT_EQ(folder_busy_message(kFolder / "."), busy);
        EXPECT_EQ(folder_busy_message(kFolder / ""), busy);
        EXPECT_TRUE(h.host.calls.empty());
        EXPECT_EQ(h.summary.log_file, "");
        // Other folders are free.
        FolderLock other(h.options.lock_folder, kFolder / "other");
    }
    EXPECT_TRUE(fs::is_empty(h.options.lock_folder));
    h.err.str("");
    h.run();
    EXPECT_EQ(h.summary.end, RunEnd::finished);
    EXPECT_EQ(h.err.str(), "");
}

// Shards of a folder share its lock, each holding its own alone: they run
// side by side, but neither a whole run nor an undo starts while one goes on,
// and no shard starts while a whole run holds the folder.
TEST(FolderLock, ShardsShareTheFolderAndKeepOutAWholeRun) {
    TempDir locks("orvalde-locks");
    const auto busy = ::testing::ThrowsMessage<RunError>(HasSubstr("別の Orvalde がマクロを実行中です"));
    {
        FolderLock shard0(locks.path(), kFolder, FolderLock::Kind::shared);
        FolderLock shard1(locks.path(), kFolder, FolderLock::Kind::shared);
        EXPECT_THAT([&] { FolderLock whole(locks.path(), kFolder); }, busy);
    }
    {
        FolderLock whole(locks.path(), kFolder);
        EXPECT_THAT([&] { FolderLock shard(locks.path(), kFolder, FolderLock::Kind::shared); }, busy);
    }
    FolderLock whole_after(locks.path(), kFolder);
}

#ifndef _WIN32
// The lock belongs to the process: one that dies, however, leaves it free.
TEST(FolderLockAcrossPrograms, HeldByAnotherProcessUntilItIsKilled) {
    TempDir locks("orvalde-locks");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        FolderLock lock(locks.path(), kFolder);
        const char byte = 'x';
        if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_THAT([&] { FolderLock second(locks.path(), kFolder); },
                ::testing::ThrowsMessage<RunError>(HasSubstr("別の Orvalde がマクロを実行中です")));
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    FolderLock after(locks.path(), kFolder);  // the file is left behind, the lock is not
    EXPECT_TRUE(fs::exists(after.file()));
    ::close(ready[0]);
    ::close(ready[1]);
}
#endif

TEST(RunLog, TheNewestFiftyRunsAreKept) {
    TempDir folder("orvalde-logs");
    for (int i = 0; i < 60; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "run-20200101-0000%02d-000.log", i);
        std::ofstream(folder / name) << "old\n";
    }
    std::ofstream(folder / "notes.txt") << "kept";
    const RunLog log(folder.path());
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder.path())) names.push_back(path_to_utf8(e.path().filename()));
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 51u);
    EXPECT_EQ(names.front(), "notes.txt");  // not a log: left alone
    EXPECT_EQ(names[1], "run-20200101-000011-000.log");
    EXPECT_TRUE(fs::exists(log.file()));
    const std::string log_name = path_to_utf8(log.file().filename());
    EXPECT_TRUE(matches(log_name, "run-[0-9]{8}-[0-9]{6}-[0-9]{3}\\.log")) << log_name;
}

TEST(RunLog, OneLinePerWorkbookWhateverTheMessageHolds) {
    const LogEntry entry{std::chrono::system_clock::now(), "/w/表\t1.xlsx", "失敗", 12.345, "行1\n行2\r\tend"};
    const auto fields = fields_of(format_log_entry(entry).substr(0, format_log_entry(entry).size() - 1));
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_EQ(fields[1], "/w/表 1.xlsx");
    EXPECT_EQ(fields[3], "12.3");
    EXPECT_EQ(fields[4], "行1 行2  end");
    EXPECT_TRUE(format_log_entry(entry).ends_with("end\n"));
}

// A macro book kept in the working folder is no target of the run.
TEST(ControlledRun, TheMacroBookInTheWorkingFolderIsLeftOut) {
    TempDir folder("orvalde-run-folder");
    for (const char* name : {"a.xlsx", "PERSONAL.xlsm"}) std::ofstream(folder / name) << "x";
    const std::string book = path_to_utf8(folder / "PERSONAL.xlsm");
    Harness h;
    RunRequest request = h.request();
    request.run_list = {"PERSONAL.xlsm", "a.xlsx"};
    request.working_folder = folder.path();
    request.settings.resolve_macro_book_path = [&] { return std::optional<std::string>(book); };
    h.summary = controlled_run(request, h.host, h.control, h.options, h.out, h.err);
    EXPECT_EQ(h.summary.total, 1u);
    EXPECT_THAT(h.host.arguments_of("open_workbook"),
                ElementsAre("1," + book, "1," + path_to_utf8(fs::canonical(folder / "a.xlsx"))));
    EXPECT_EQ(h.out.str(), "マクロを実行しています.......\na.xlsx .......OK\nマクロの実行が完了しました\n");
}

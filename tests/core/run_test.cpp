/*
 * Runs whole batches through plain_run against a ScriptedHost and checks the console text, the
 * error stream, the recorded engine calls and the returned RunSummary. Harness bundles the host,
 * the streams and the callbacks the run uses to ask for the macro book's path and to store the
 * macro names. whole_run() and target_calls() build the expected call list, so a test states just
 * its macros and targets. The failure tests rely on call counts, which run through the whole
 * batch. is_plain_macro_name, the check a run makes on its names, is also tested directly.
 */
#include "core/macro_name.hpp"
#include "core/run.hpp"
#include "text/utf8.hpp"
#include "tests/support/plain_run.hpp"
#include "tests/support/scripted_host.hpp"
#include "tests/support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace orvalde;
using orvalde::testing::plain_run;
using orvalde::testing::ScriptedHost;
using Calls = std::vector<std::string>;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Opened once per run, before the targets, so it takes the first open_workbook call and the
// targets count from the second.
const std::string kBook = "/books/PERSONAL.ods";
const fs::path kFolder = "/work/folder";

// A target's path as the run forms it: absolute, in the system's own form.
std::string in_folder(const std::string& name) { return path_to_utf8(fs::absolute(kFolder / name)); }

// State for one run. The calls, streams and stored names add up and are not reset, so each case
// makes a Harness of its own.
struct Harness {
    ScriptedHost host;
    std::ostringstream out, err;
    std::vector<MacroNames> stored;
    // Set to nullopt to stand for an empty reference; a test may change it until the run starts,
    // as the callback reads it when asked.
    std::optional<std::string> macro_book = kBook;

    // Both callbacks capture this, so the Harness must stay in place and alive until the run is
    // over.
    RunSettings settings() {
        return {[this] { return macro_book; }, [this](const MacroNames& n) { stored.push_back(n); }};
    }
    // A failed run comes back as a summary with its error, not as an exception, so callers must
    // look at its end.
    RunSummary run_as_it_ends(const MacroNames& names, const std::string& sheet = "Sheet2",
                              const std::vector<std::string>& list = {"Book1.xlsx", "Book2.xls"}) {
        return plain_run({names, sheet, list, kFolder, settings()}, host, out, err);
    }
    // A run that must not fail.
    void run(const MacroNames& names, const std::string& sheet = "Sheet2",
             const std::vector<std::string>& list = {"Book1.xlsx", "Book2.xls"}) {
        const RunSummary summary = run_as_it_ends(names, sheet, list);
        // Refuses just the failed end, since a run without macro names passes here too. The
        // summary's error is printed if the check breaks.
        EXPECT_NE(summary.end, RunEnd::failed) << summary.error;
    }
    // The message of a run that must fail.
    std::string failure(const MacroNames& names) {
        const RunSummary summary = run_as_it_ends(names);
        EXPECT_EQ(summary.end, RunEnd::failed);
        return summary.error;
    }
};

// The calls for one workbook, in order. With macros {"A", "B"} they are open, select_sheet,
// macro_book, run A, run B, save, close. The macro book is looked up once per workbook, not once
// per macro. The sheet is fixed as Sheet2, the default in Harness, so a test that names another
// sheet cannot use this helper.
Calls target_calls(const std::string& name, const std::vector<std::string>& macros, bool sheet = true) {
    const std::string path = in_folder(name);
    Calls c{"open_workbook(1," + path + ")"};
    if (sheet) c.push_back("select_sheet(" + path + ",Sheet2)");
    c.push_back("macro_book(1," + kBook + ")");
    for (const auto& m : macros) c.push_back("run_macro(" + m + ")");
    c.push_back("save_workbook(" + path + ")");
    c.push_back("close_workbook(" + path + ")");
    return c;
}

// Wraps the targets in one instance: start, open the macro book, the targets in list order, kill.
// The macro book gets no close_workbook call of its own. An empty target list leaves just the
// three outer calls.
Calls whole_run(const std::vector<std::string>& macros, const std::vector<std::string>& targets, bool sheet = true) {
    Calls c{"start_instance()", "open_workbook(1," + kBook + ")"};
    for (const auto& t : targets) {
        const Calls tc = target_calls(t, macros, sheet);
        c.insert(c.end(), tc.begin(), tc.end());
    }
    c.push_back("kill_instance(1)");
    return c;
}

}  // namespace

TEST(BatchRun, WholeRunTranscriptAndCallOrder) {
    Harness h;
    h.run({"Module1.整形", "集計", ""});
    EXPECT_EQ(h.out.str(),
              "マクロを実行しています.......\n"
              "Book1.xlsx .......OK\n"
              "Book2.xls .......OK\n"
              "マクロの実行が完了しました\n");
    EXPECT_EQ(h.err.str(), "");
    EXPECT_EQ(h.host.calls, whole_run({"Module1.整形", "集計"}, {"Book1.xlsx", "Book2.xls"}));
    // The names are stored as given, with the empty third field, although the run skips that
    // field.
    EXPECT_EQ(h.stored, (std::vector<MacroNames>{{"Module1.整形", "集計", ""}}));
    EXPECT_TRUE(h.host.live_instances().empty());
}

TEST(BatchRun, EveryGivenNameRunsInFieldOrder) {
    struct Case {
        MacroNames names;
        std::vector<std::string> runs;
    };
    const Case cases[] = {
        {{"A", "", ""}, {"A"}},
        {{"A", "B", ""}, {"A", "B"}},
        {{"A", "B", "C"}, {"A", "B", "C"}},
        // gaps: every given name still runs, in field order
        {{"A", "", "C"}, {"A", "C"}},
        {{"", "B", ""}, {"B"}},
        {{"", "", "C"}, {"C"}},
        {{"", "B", "C"}, {"B", "C"}},
        // the same name twice runs twice
        {{"A", "A", ""}, {"A", "A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names[0] + "|" + c.names[1] + "|" + c.names[2]);
        Harness h;
        // One target keeps the expected list short: for {"A", "", "C"} the two run_macro calls
        // follow each other with nothing between them for the gap.
        h.run(c.names, "Sheet2", {"Book1.xlsx"});
        EXPECT_EQ(h.host.calls, whole_run(c.runs, {"Book1.xlsx"}));
    }
}

TEST(BatchRun, NoNameGivenStoresThemAndStartsNothing) {
    Harness h;
    h.run({"", "", ""});
    // Goes to the normal output and does not count as a failure: run() would report a failed end.
    EXPECT_EQ(h.out.str(), "マクロを入力してください\n");
    EXPECT_TRUE(h.host.calls.empty());
    EXPECT_EQ(h.stored, (std::vector<MacroNames>{{"", "", ""}}));
}

TEST(BatchRun, EmptyRunListAndEmptySheetName) {
    Harness h;
    // An empty list is no reason to skip the engine: it still starts, opens the macro book and is
    // ended.
    h.run({"A", "", ""}, "Sheet2", {});
    EXPECT_EQ(h.out.str(), "マクロを実行しています.......\nマクロの実行が完了しました\n");
    EXPECT_EQ(h.host.calls, whole_run({"A"}, {}));

    Harness no_sheet;
    // An empty sheet name drops the select_sheet call, so the workbook keeps whatever sheet it
    // opens with.
    no_sheet.run({"A", "", ""}, "", {"Book1.xlsx"});
    EXPECT_EQ(no_sheet.host.calls, whole_run({"A"}, {"Book1.xlsx"}, /*sheet=*/false));
}

TEST(BatchRun, TargetPathIsAbsoluteWithLinksResolved) {
    orvalde::testing::TempDir tmp;
    std::ofstream(tmp / "real.xlsx") << "x";
    // The error_code overload does not throw, so a system that refuses symbolic links skips the
    // test instead of failing it.
    std::error_code no_links;
    fs::create_symlink(tmp / "real.xlsx", tmp / "link.xlsx", no_links);
    if (no_links) GTEST_SKIP() << "no symbolic links here: " << no_links.message();
    ScriptedHost host;
    std::ostringstream out, err;
    plain_run({{"A", "", ""},
               "",
               {"link.xlsx", "gone.xlsx"},
               tmp.path(),
               {[] { return std::optional<std::string>(kBook); }, [](const MacroNames&) {}}},
              host, out, err);
    const std::string real = path_to_utf8(fs::canonical(tmp / "real.xlsx"));
    // This file does not exist, so canonical() would fail on its full path. The folder is resolved
    // and the name added, which is what the run must do too: a missing target still reaches the
    // engine, which reports it.
    const std::string gone = path_to_utf8(fs::canonical(tmp.path()) / "gone.xlsx");
    EXPECT_THAT(host.arguments_of("open_workbook"), ElementsAre("1," + kBook, "1," + real, "1," + gone));
}

// A failure at any step ends the run there: what was finished stays saved,
// the failing workbook is neither saved nor closed, its line stays open, and
// the instance is ended.
TEST(BatchRun, FailureAtEachStepEndsTheInstanceAndKeepsFinishedWork) {
    struct Case {
        const char* step;
        // Applied to a fresh host before the run, so each case has its own call counts.
        std::function<void(ScriptedHost&)> arrange;
        std::string message;  // the engine's error, after the workbook's name unless it names it
        // The whole expected output, not just its end. A line left open ends in dots with no
        // newline.
        std::string out_tail;
        std::vector<std::string> saved;
    };
    const std::string b1 = in_folder("Book1.xlsx");
    const std::string b2 = in_folder("Book2.xls");
    const std::string first_open = "マクロを実行しています.......\nBook1.xlsx .......";
    const std::string second_open = "マクロを実行しています.......\nBook1.xlsx .......OK\nBook2.xls .......";
    // The numbers count calls over the whole run with macros A and B on two books. Opens: 1 is the
    // macro book, 2 Book1, 3 Book2. Macros: 1 and 2 are A and B on Book1, so 3 is A on Book2.
    // Saves: 2 is Book2. Changing the macros or the targets moves these numbers. The workbook's
    // name is put in front only where the engine's message lacks it: the missing sheet's message
    // holds the path of Book2.xls and stays as it is.
    const Case cases[] = {
        {"open of the macro book",
         [](ScriptedHost& h) { h.fail_at("open_workbook", 1, "ブック「PERSONAL.ods」を開けません"); },
         "ブック「PERSONAL.ods」を開けません",
         "マクロを実行しています.......\n",
         {}},
        {"open of a target",
         [](ScriptedHost& h) { h.fail_at("open_workbook", 3, "ブック「Book2.xls」を開けません"); },
         "ブック「Book2.xls」を開けません",
         second_open,
         {b1}},
        {"missing sheet",
         [&](ScriptedHost& h) { h.sheets[b2] = {"Other"}; },
         "シート「Sheet2」がありません: " + b2,
         second_open,
         {b1}},
        {"missing macro",
         [](ScriptedHost& h) { h.macros = {"A"}; },
         "ブック「Book1.xlsx」: マクロ「B」が見つかりません",
         first_open,
         {}},
        {"failing macro",
         [](ScriptedHost& h) { h.fail_at("run_macro", 3, "マクロ「A」の実行時エラー"); },
         "ブック「Book2.xls」: マクロ「A」の実行時エラー",
         second_open,
         {b1}},
        {"failing save",
         [](ScriptedHost& h) { h.fail_at("save_workbook", 2, "ブック「Book2.xls」を保存できません"); },
         "ブック「Book2.xls」を保存できません",
         second_open,
         {b1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        Harness h;
        c.arrange(h.host);
        EXPECT_EQ(h.failure({"A", "B", ""}), c.message);
        EXPECT_EQ(h.out.str(), c.out_tail);
        EXPECT_EQ(h.err.str(), c.message + "\n");  // said once, on the error stream
        EXPECT_EQ(h.host.saved, c.saved);
        EXPECT_EQ(h.host.closed, c.saved);  // the failing workbook is not closed by the run
        EXPECT_EQ(h.host.calls.back(), "kill_instance(1)");
        EXPECT_TRUE(h.host.live_instances().empty());
        // The names are stored before the engine starts, so a failure at any of these steps still
        // keeps them.
        EXPECT_EQ(h.stored.size(), 1u);
    }
}

TEST(BatchRun, AFailingEndOfTheInstanceIsReportedBesideTheFirstError) {
    Harness h;
    h.host.fail_at("save_workbook", 1, "save failed");
    h.host.fail_at("kill_instance", 1, "kill failed");
    EXPECT_EQ(h.failure({"A", "", ""}), "ブック「Book1.xlsx」: save failed");
    // The kill error comes first because the instance is ended before the run's own error is
    // written. The summary keeps the save error, the cause of the end.
    EXPECT_EQ(h.err.str(), "kill failed\nブック「Book1.xlsx」: save failed\n");

    Harness start;
    start.host.fail_at("start_instance", 1, "no engine");
    EXPECT_EQ(start.failure({"A", "", ""}), "no engine");
    // With no instance there is nothing to kill, and the macro book is not opened.
    EXPECT_EQ(start.host.calls, Calls{"start_instance()"});
}

TEST(BatchRun, RefusesNamesThatAreNoPlainMacroNames) {
    for (const std::string bad : {" ", "  ", "'C:\\evil.xlsm'!Run", "Book.xlsm!Macro", "Module1..Run", "A.B.C.D"}) {
        SCOPED_TRACE(bad);
        Harness h;
        // The bad name sits in the third field behind a good first one: all names are checked
        // before anything starts, so "Good" does not run either.
        EXPECT_THAT(h.failure({"Good", "", bad}), HasSubstr("マクロ名「" + bad + "」"));
        EXPECT_TRUE(h.host.calls.empty());
        EXPECT_EQ(h.out.str(), "");
        EXPECT_EQ(h.stored.size(), 1u);  // stored before the check
    }
}

TEST(MacroNames, PlainNames) {
    // The table fixes the form: one to three parts joined by dots, each starting with a letter of
    // any script. Digits and underscores may follow, so "a_" passes and "_Macro" does not. "A.B1"
    // passes while "A.1B" fails, as the first-letter rule holds for each part. Quotes, "!" and
    // path characters are refused, which keeps a name from pointing into another workbook. The
    // full-width space and exclamation mark are refused like their ASCII forms, as are bytes that
    // are not valid UTF-8.
    const std::pair<const char*, bool> cases[] = {
        {"Macro1", true},
        {"Module1.Macro1", true},
        {"Standard.Module1.Macro1", true},
        {"集計", true},
        {"データ_整形2", true},
        {"Ёлка", true},
        {"a_", true},
        {"", false},
        {" ", false},
        {"1Macro", false},
        {"_Macro", false},
        {"Mac ro", false},
        {"Module1.", false},
        {".Macro", false},
        {"A..B", false},
        {"A.B.C.D", false},
        {"Book!Macro", false},
        {"'Book'!Macro", false},
        {"C:\\x.xlsm!M", false},
        {"M(1)", false},
        {"Ma\"cro", false},
        {"集計　表", false},
        {"集計！", false},
        {"Macro\n", false},
        {"\xff\xfe", false},
        {"A.1B", false},
        {"A.B1", true},
    };
    for (const auto& [name, ok] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(is_plain_macro_name(name), ok);
    }
}

TEST(BatchRun, NoMacroBookPathOrNoDefaultPathStartsNothing) {
    Harness empty_reference;
    empty_reference.macro_book = std::nullopt;
    EXPECT_THAT(empty_reference.failure({"A", "", ""}), HasSubstr("個人用マクロブックの参照先が空です"));
    EXPECT_TRUE(empty_reference.host.calls.empty());
    // The path was asked for and came back empty, yet the names are stored before the run refuses
    // it.
    EXPECT_EQ(empty_reference.stored.size(), 1u);

    // The path cannot be formed: the run ends before the names are stored.
    ScriptedHost host;
    std::vector<MacroNames> stored;
    std::ostringstream out, err;
    // Built by hand because the callback in Harness can return an empty path but not throw. The
    // RunError must end up in the summary and not leave plain_run.
    RunSettings s{[]() -> std::optional<std::string> { throw RunError("no HOME"); },
                  [&](const MacroNames& n) { stored.push_back(n); }};
    const RunSummary summary = plain_run({{"A", "", ""}, "", {"Book1.xlsx"}, kFolder, s}, host, out, err);
    EXPECT_EQ(summary.end, RunEnd::failed);
    EXPECT_EQ(summary.error, "no HOME");
    // With the case above, this fixes the order: ask for the path, store the names, then refuse an
    // empty path.
    EXPECT_TRUE(stored.empty());
    EXPECT_TRUE(host.calls.empty());
}

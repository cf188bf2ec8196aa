// The command line: parsing, the shard split, what a run works on and the
// exit statuses, with the scripted engine over a folder of empty files.
#include "core/command_line.hpp"
#include "excel/forwarding_host.hpp"
#include "tests/support/scripted_host.hpp"
#include "tests/support/temp_dir.hpp"
#include "text/utf8.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace orvalde;
using orvalde::ForwardingHost;
using orvalde::testing::ScriptedHost;
using orvalde::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// The list starts with the first word after the program name. A UsageError passes through to the
// caller.
CommandLine parsed(std::vector<std::string> args) { return parse_command_line(args); }

}  // namespace

TEST(CommandLine, ParsesEveryOption) {
    EXPECT_EQ(parsed({}).action, CommandLine::Action::window);
    EXPECT_EQ(parsed({"--help"}).action, CommandLine::Action::help);
    // Help wins over a run that would otherwise be valid, and wherever it stands after the command
    // word.
    EXPECT_EQ(parsed({"run", "--macro", "A", "-h"}).action, CommandLine::Action::help);

    // Values come both as a separate argument and after "=", and the two --macro options fill the
    // name slots in the order given, leaving the third empty.
    const CommandLine line =
        parsed({"run", "--macro", "Module1.集計", "--macro=B", "--sheet", "データ", "--engines", "2", "--keep-going",
                "--all-or-nothing", "--time-limit=30", "--shard", "1/4", "folder"});
    EXPECT_EQ(line.action, CommandLine::Action::run);
    EXPECT_EQ(line.names, (MacroNames{"Module1.集計", "B", ""}));
    EXPECT_EQ(line.sheet_name, "データ");
    EXPECT_EQ(line.engines, 2u);
    EXPECT_TRUE(line.keep_going);
    EXPECT_TRUE(line.all_or_nothing);
    EXPECT_EQ(line.time_limit, std::chrono::seconds(30));
    // An ASSERT, since the next lines dereference the optional.
    ASSERT_TRUE(line.shard);
    // The index counts from 0, so 1/4 is the second of four shards.
    EXPECT_EQ(line.shard->index, 1u);
    EXPECT_EQ(line.shard->count, 4u);
    EXPECT_THAT(line.paths, ElementsAre("folder"));

    // After "--" nothing is read as an option, so a file whose name begins with dashes can still
    // be given.
    const CommandLine plain = parsed({"run", "--macro", "A", "--", "--odd.xlsx", "b.xls"});
    EXPECT_FALSE(plain.keep_going);
    EXPECT_FALSE(plain.all_or_nothing);
    // Without the option the limit is an empty optional rather than zero seconds.
    EXPECT_FALSE(plain.time_limit);
    EXPECT_FALSE(plain.shard);
    EXPECT_THAT(plain.paths, ElementsAre("--odd.xlsx", "b.xls"));

    EXPECT_EQ(parsed({"undo"}).action, CommandLine::Action::undo);
    EXPECT_THAT(parsed({"undo", "books"}).paths, ElementsAre("books"));
    EXPECT_EQ(parsed({"runs"}).action, CommandLine::Action::runs);
    EXPECT_EQ(parsed({"undo", "--help"}).action, CommandLine::Action::help);

    // A folder alone starts the window on it.
    const CommandLine window = parsed({"月次報告 2026年度"});
    EXPECT_EQ(window.action, CommandLine::Action::window);
    EXPECT_THAT(window.paths, ElementsAre("月次報告 2026年度"));
}

TEST(CommandLine, BadUsageSaysWhat) {
    // Each row pairs arguments with a piece of the message that must name the offending option or
    // value. A shard index has to be below its count: 4/4 is one too high, and 1/0 leaves no valid
    // index. "-1" is taken as the value of --time-limit, not as an unknown option. An empty
    // --sheet= is refused, though leaving the option out is fine.
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"books", "more"}, "ウィンドウで開くフォルダーは 1 つ"},
        {{"--fast"}, "不明なオプション「--fast」"},
        {{"run"}, "--macro でマクロ名を"},
        {{"run", "--macro"}, "--macro の値がありません"},
        {{"run", "--macro", "A", "--macro", "B", "--macro", "C", "--macro", "D"}, "3 つまで"},
        {{"run", "--macro", "A B"}, "マクロ名「A B」"},
        {{"run", "--macro", "A", "--fast"}, "不明なオプション「--fast」"},
        {{"run", "--macro", "A", "--engines", "0"}, "--engines の値「0」"},
        {{"run", "--macro", "A", "--time-limit", "-1"}, "--time-limit の値「-1」"},
        {{"run", "--macro", "A", "--time-limit", "1.5"}, "--time-limit の値「1.5」"},
        {{"run", "--macro", "A", "--shard", "4/4"}, "--shard の値「4/4」"},
        {{"run", "--macro", "A", "--shard", "1/0"}, "--shard の値「1/0」"},
        {{"run", "--macro", "A", "--shard", "1"}, "--shard の値「1」"},
        {{"run", "--macro", "A", "--sheet="}, "--sheet のシート名が空"},
        {{"undo", "a", "b"}, "フォルダーは 1 つ"},
        {{"undo", "--all"}, "不明なオプション「--all」"},
        {{"runs", "a"}, "引数を取りません"},
    };
    for (const auto& c : cases) {
        try {
            parse_command_line(c.args);
            // Not fatal, so the remaining rows are still tried after one is wrongly accepted.
            ADD_FAILURE() << "accepted: " << ::testing::PrintToString(c.args);
        } catch (const UsageError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.said));
            // The pointer to the help is expected in every message, also in those about undo, runs
            // and the window.
            EXPECT_THAT(e.what(), HasSubstr("orvalde run --help"));
        }
    }
}

// Both languages stand in the one text, with nothing to choose between them.
TEST(CommandLine, HelpIsInJapaneseAndEnglish) {
    EXPECT_THAT(help_text(), HasSubstr("使い方: orvalde [フォルダー]"));
    EXPECT_THAT(help_text(), HasSubstr("使い方: orvalde run"));
    EXPECT_THAT(help_text(), HasSubstr("Usage: orvalde run"));
    EXPECT_THAT(help_text(), HasSubstr("counted from 0"));
}

TEST(CommandLine, ShardsOfTenAreDisjointAndCoverTheListing) {
    std::vector<std::string> listing;
    for (int i = 0; i < 10; ++i) listing.push_back("b" + std::to_string(i) + ".xlsx");
    // 1 is the whole listing, 10 gives one file to each shard, and 12 leaves two shards empty.
    for (const std::size_t count : {1u, 2u, 3u, 4u, 10u, 12u}) {
        // A multiset keeps duplicates, so a file handed to two shards makes the final comparison
        // fail; a set would hide it.
        std::multiset<std::string> seen;
        for (std::size_t index = 0; index < count; ++index) {
            const auto part = shard_of(listing, {index, count});
            // Every count-th from the index-th: sizes differ by one at most.
            EXPECT_LE(part.size(), (listing.size() + count - 1) / count);
            // With the line above, this bounds each size between the quotient rounded down and
            // rounded up: 10 files in 4 shards allow 2 or 3, in 12 shards 0 or 1.
            EXPECT_GE(part.size(), listing.size() / count);
            seen.insert(part.begin(), part.end());
        }
        EXPECT_EQ(seen, std::multiset<std::string>(listing.begin(), listing.end())) << count;
    }
    EXPECT_THAT(shard_of(listing, {1, 3}), ElementsAre("b1.xlsx", "b4.xlsx", "b7.xlsx"));
}

namespace {

// One temporary current folder with a scripted host behind it. The streams and the host's records
// add up over several run() calls on the same object, so the tests take a fresh Folder where they
// need empty ones.
struct Folder {
    TempDir dir{"orvalde-command-line"};
    // Kept apart from the working folder, so that the lock files do not appear among the books.
    TempDir settings{"orvalde-command-settings"};
    ScriptedHost host;
    RunControl control;
    std::ostringstream out, err;

    Folder() {
        fs::create_directory(dir / "books");
        // Created out of order so that a sorted listing shows, with one file that is no workbook.
        // Each temporary stream creates an empty file and closes it at once.
        for (const char* name : {"c.xlsx", "a.xlsm", "b.xls", "notes.txt"}) std::ofstream(dir / "books" / name);
    }
    // Returns the exit status of the command. Parsing happens outside run_command, so a UsageError
    // from bad options would leave this method as an exception instead of becoming a status.
    int run(std::vector<std::string> args, bool bar = false, bool any_case = false) {
        RunOptions options;
        options.any_case_extensions = any_case;
        options.lock_folder = settings / "locks";
        // The engines made here wrap the one scripted host, so calls from several lanes end up in
        // the same record. The lambda holds this, so the Folder has to outlive the run.
        options.engine_factory = [this] { return std::make_unique<ForwardingHost>(host); };
        // The macro book is a fixed path, and the callback that receives the macro names drops
        // them.
        const RunSettings run_settings{[] { return std::optional<std::string>("/books/PERSONAL.ods"); },
                                       [](const MacroNames&) {}};
        return run_command(parse_command_line(args), dir.path(), host, control, run_settings, options, out, err, bar);
    }
};

}  // namespace

TEST(CommandLine, RunsTheSortedFolderOrTheFilesGiven) {
    {
        Folder f;
        EXPECT_EQ(f.run({"run", "--macro", "A", "books"}), 0);
        EXPECT_EQ(f.out.str(),
                  "マクロを実行しています.......\na.xlsm .......OK\nb.xls .......OK\nc.xlsx .......OK\n"
                  "マクロの実行が完了しました\n");
        EXPECT_EQ(f.err.str(), "");
    }
    {
        Folder f;
        EXPECT_EQ(f.run({"run", "--macro", "A", "--shard", "1/2", "books"}), 0);
        // The sorted listing is a, b, c; shard 1 of 2 takes position 1 and would take 3 next,
        // which is past the end, so b.xls alone is saved.
        EXPECT_THAT(f.host.saved, ElementsAre(path_to_utf8(f.dir / "books" / "b.xls")));
    }
    {
        Folder f;
        EXPECT_EQ(f.run({"run", "--macro", "A", "--sheet", "Sheet2", "books/c.xlsx", "books/a.xlsm"}), 0);
        // Files given by name keep the order and the spelling of the command line, while a
        // folder's files are sorted and shown without the folder.
        EXPECT_THAT(f.out.str(), HasSubstr("books/c.xlsx .......OK\nbooks/a.xlsm .......OK\n"));
        // One call for each of the two workbooks; the arguments themselves do not matter here.
        EXPECT_THAT(f.host.arguments_of("select_sheet"), ElementsAre(::testing::_, ::testing::_));
    }
}

// Files whose extension is upper case are left out and named, or run with
// the option; one given by name is refused with the reason.
TEST(CommandLine, UpperCaseExtensionsAreNamedOrRunWithTheOption) {
    for (const bool any_case : {false, true}) {
        SCOPED_TRACE(any_case);
        Folder f;
        for (const char* name : {"D.XLSX", "e.Xls", "F.XLSM", "G.XLSX", "h.XLSB"})
            std::ofstream(f.dir / "books" / name);
        EXPECT_EQ(f.run({"run", "--macro", "A", "books"}, false, any_case), 0);
        // Copied now, because the second run below appends to the same stream.
        const std::string lines = f.out.str();
        if (any_case) {
            EXPECT_THAT(lines, HasSubstr("D.XLSX .......OK\n"));
            EXPECT_THAT(lines, HasSubstr("e.Xls .......OK\n"));
            // The three lower-case books plus D, e, F and G. h.XLSB is not run even with the
            // option, which admits other letter case but no further formats.
            EXPECT_EQ(f.host.saved.size(), 7u);
            EXPECT_THAT(lines, ::testing::Not(HasSubstr("拡張子が大文字")));
        } else {
            // The count of 4 takes in e.Xls and not h.XLSB. Three names are spelled out; capitals
            // sort before small letters, so e.Xls comes last and falls under the "ほか".
            EXPECT_TRUE(
                lines.starts_with("拡張子が大文字のファイル 4 件（D.XLSX、F.XLSM、G.XLSX ほか）は対象にして"
                                  "いません。含めるには、ツール → オプションの「"))
                << lines;
            EXPECT_EQ(f.host.saved.size(), 3u);
        }
        const int given = f.run({"run", "--macro", "A", "books/D.XLSX"}, false, any_case);
        EXPECT_EQ(given, any_case ? 0 : 2);
        // Both sides are bools: the message must be there exactly when the option is off.
        EXPECT_EQ(f.err.str().find("「books/D.XLSX」は拡張子が大文字です。") != std::string::npos, !any_case);
    }
}

TEST(CommandLine, ExitStatuses) {
    {
        Folder f;  // a failing workbook, going on
        // The count starts at 1 and there is one macro per book, so the second call belongs to
        // b.xls; a.xlsm and c.xlsx are still saved.
        f.host.fail_at("run_macro", 2, "マクロのエラー");
        EXPECT_EQ(f.run({"run", "--macro", "A", "--keep-going", "books"}), 1);
        EXPECT_EQ(f.host.saved.size(), 2u);
        EXPECT_THAT(f.out.str(), HasSubstr("成功 2 件、失敗 1 件"));
    }
    {
        Folder f;  // a failing workbook ends the run
        // The first save is a.xlsm's. Without --keep-going no later book is worked on, so nothing
        // is saved at all.
        f.host.fail_at("save_workbook", 1);
        EXPECT_EQ(f.run({"run", "--macro", "A", "books"}), 1);
        EXPECT_TRUE(f.host.saved.empty());
    }
    {
        Folder f;  // bad targets are bad usage, and nothing starts
        EXPECT_EQ(f.run({"run", "--macro", "A", "books/notes.txt"}), 2);
        EXPECT_THAT(f.err.str(), HasSubstr("「books/notes.txt」はブック"));
        EXPECT_EQ(f.run({"run", "--macro", "A", "missing"}), 2);
        EXPECT_EQ(f.run({"run", "--macro", "A", "books", "books/a.xlsm"}), 2);
        // The host's record covers all three refused runs above, so this one check holds for each
        // of them.
        EXPECT_TRUE(f.host.calls.empty());
    }
    {
        Folder f;  // more engines than cores: said, and run with as many as there are cores
        // Taken from max_engines() so that the request is one too many on whatever machine runs
        // the test.
        const std::string asked = std::to_string(max_engines() + 1);
        EXPECT_EQ(f.run({"run", "--macro", "A", "--engines", asked, "books"}), 0);
        EXPECT_THAT(f.err.str(), HasSubstr("--engines " + asked + ": "));
        EXPECT_THAT(f.err.str(), HasSubstr("エンジン " + std::to_string(max_engines()) + " 個で実行します"));
        const fs::path books = f.dir / "books";
        // Unordered, because parallel lanes may save in any order.
        EXPECT_THAT(f.host.saved,
                    ::testing::UnorderedElementsAre(path_to_utf8(books / "a.xlsm"), path_to_utf8(books / "b.xls"),
                                                    path_to_utf8(books / "c.xlsx")));
        // No more engines start than there are books: with 8 cores 9 are asked for, 8 allowed and
        // 3 started; with 2 cores, 2.
        EXPECT_EQ(f.host.arguments_of("start_instance").size(), std::min<std::size_t>(max_engines(), 3));
    }
}

TEST(CommandLine, ProgressBarGoesToTheErrorStreamAndIsWipedAtTheEnd) {
    Folder f;
    EXPECT_EQ(f.run({"run", "--macro", "A", "books"}, true), 0);
    EXPECT_THAT(f.err.str(), HasSubstr("] 3/3 100%"));
    // The last wipe returns the cursor to the start of the line, ready for whatever is printed
    // next.
    EXPECT_THAT(f.err.str(), ::testing::EndsWith("\r"));
    // The same text as a run without the bar, so redirected output is not affected by it.
    EXPECT_EQ(f.out.str(),
              "マクロを実行しています.......\na.xlsm .......OK\nb.xls .......OK\nc.xlsx .......OK\n"
              "マクロの実行が完了しました\n");
    // Drawn after each workbook's line, wiped before the next output: as many
    // wipes as bars.
    const std::string err = f.err.str();
    std::size_t bars = 0, wipes = 0;
    // A bar starts with a return and a bracket, a wipe with a return and a blank. The increment
    // steps past the match just found, otherwise find would return it forever.
    for (std::size_t at = 0; (at = err.find("\r[", at)) != std::string::npos; ++at) ++bars;
    for (std::size_t at = 0; (at = err.find("\r ", at)) != std::string::npos; ++at) ++wipes;
    // One more than the three workbooks: a bar is drawn besides those that follow each book.
    EXPECT_EQ(bars, 4u);
    EXPECT_EQ(wipes, 4u);
}

// With two engines the bar is drawn from both lanes' threads: still one bar
// per workbook, each wiped before the next line.
TEST(CommandLine, ProgressBarWithTwoEngines) {
    Folder f;
    EXPECT_EQ(f.run({"run", "--macro", "A", "--engines", "2", "books"}, true), 0);
    EXPECT_THAT(f.err.str(), HasSubstr("] 3/3 100%"));
    const std::string err = f.err.str();
    std::size_t bars = 0, wipes = 0;
    for (std::size_t at = 0; (at = err.find("\r[", at)) != std::string::npos; ++at) ++bars;
    for (std::size_t at = 0; (at = err.find("\r ", at)) != std::string::npos; ++at) ++wipes;
    EXPECT_EQ(bars, 4u);
    EXPECT_EQ(wipes, 4u);
    // The lanes may finish in any order, so each line is looked for by itself, and whole, which
    // would fail if the other lane's output cut into it.
    EXPECT_THAT(f.out.str(), HasSubstr("a.xlsm .......OK\n"));
    EXPECT_THAT(f.out.str(), HasSubstr("b.xls .......OK\n"));
    EXPECT_THAT(f.out.str(), HasSubstr("c.xlsx .......OK\n"));
}

// Files given outside the current folder: the run is the folder's that holds
// them all, each named inside it, so that its undo may put them back.
TEST(CommandLine, FilesOutsideTheCurrentFolderRunInTheFolderThatHoldsThemAll) {
    TempDir dir{"orvalde-command-outside"};
    fs::create_directories(dir / "a" / "here");
    fs::create_directories(dir / "b");
    for (const char* name : {"a/here/x.xlsx", "a/y.xlsx", "b/z.xlsx"}) std::ofstream(dir / name);
    const fs::path here = dir / "a" / "here";
    const RunTargets inside = command_targets(parse_command_line({"run", "--macro", "M", "x.xlsx"}), here);
    EXPECT_EQ(inside.working_folder, here);
    EXPECT_THAT(inside.run_list, ElementsAre("x.xlsx"));
    // The files lie in a/here, a and b, whose nearest common folder is the temporary one. The
    // names are then made relative to it, in the order given, whether they came as plain, "..", or
    // absolute paths.
    const RunTargets outside = command_targets(
        parse_command_line({"run", "--macro", "M", "x.xlsx", "../y.xlsx", path_to_utf8(dir / "b" / "z.xlsx")}), here);
    EXPECT_EQ(outside.working_folder, dir.path());
    std::vector<fs::path> names;
    // Compared as paths, not strings, so that the separator the system uses makes no difference.
    for (const auto& name : outside.run_list) names.push_back(path_from_utf8(name));
    EXPECT_THAT(names, ElementsAre(fs::path("a/here/x.xlsx"), fs::path("a/y.xlsx"), fs::path("b/z.xlsx")));
}

TEST(CommandLine, MacrosTakesNoArguments) {
    EXPECT_EQ(parse_command_line({"macros"}).action, CommandLine::Action::macros);
    EXPECT_EQ(parse_command_line({"macros", "--help"}).action, CommandLine::Action::help);
    // Even a single file name is refused, unlike undo, which accepts one folder.
    EXPECT_THROW(parse_command_line({"macros", "book.ods"}), UsageError);
    EXPECT_THAT(help_text(), HasSubstr("orvalde macros"));
}

// A run shared among two real engines: every workbook changed once and only
// once, one console line each, every original kept, no engine left, and each
// engine's thread pool bounded as asked.
#include "core/run.hpp"
#include "excel/uno/uno_host.hpp"
#include "tests/support/uno_fixtures.hpp"
#include "tests/excel/uno/test_books.hpp"
#include "tests/support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace orvalde::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAreArray;

// Adds one to B1 of the active sheet: a workbook done twice shows 2. C1
// shows the threads its engine's pool was given.
const std::vector<MacroModule> bump_macros = {
    {"Counter",
     "Sub Bump\n"
     "    Dim sheet As Object, cell As Object\n"
     "    sheet = StarDesktop.CurrentComponent.CurrentController.ActiveSheet\n"
     "    cell = sheet.getCellRangeByName(\"B1\")\n"
     "    cell.setValue(cell.getValue() + 1)\n"
     "    sheet.getCellRangeByName(\"C1\").setString(Environ(\"MAX_CONCURRENCY\"))\n"
     "End Sub\n"},
};

TEST(EngineLanes, TwoEnginesDoEveryWorkbookOnceWithOneLineEach) {
    TempDir dir;
    fs::create_directory(dir / "work");
    fs::create_directory(dir / "settings");
    const std::string macro_book = (dir / "マクロ.ods").string();
    make_macro_book(macro_book, bump_macros);
    std::vector<std::string> names;
    for (int i = 1; i <= 8; ++i) {
        names.push_back("帳簿" + std::to_string(i) + (i % 2 ? ".xlsx" : ".xls"));
        make_workbook((dir / "work" / names.back()).string(), {{"表紙", {}}, {"データ", {{"B1", "0"}}}});
    }

    RunRequest request{{"Counter.Bump", "", ""},
                       "データ",
                       names,
                       dir / "work",
                       {[&] { return std::optional<std::string>(macro_book); }, [](const MacroNames&) {}}};
    RunOptions options;
    options.engines = 2;
    options.engine_cap = 2;  // side by side, also on one core
    // Two engines on two cores: a thread each for their own pools.
    UnoHostOptions engine;
    engine.engine_threads = 1;
    options.engine_factory = [engine] { return make_uno_host(engine); };
    options.log_folder = dir / "settings" / "logs";
    options.backups = {dir / "settings", EngineSave::rewrites_in_place, {}};
    RunControl control;
    std::ostringstream out, err;
    const auto host = make_uno_host(engine);
    const RunSummary summary = controlled_run(request, *host, control, options, out, err);

    EXPECT_EQ(summary.end, RunEnd::finished);
    EXPECT_EQ(summary.ok, 8u);
    EXPECT_EQ(err.str(), "");
    std::vector<std::string> lines, expected;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 10u) << out.str();
    EXPECT_EQ(lines[0], "マクロを実行しています.......");
    EXPECT_EQ(lines[9], "マクロの実行が完了しました");
    // Bump changes B1 and fills C1.
    for (const auto& name : names) expected.push_back(name + " .......OK（変更 2 セル）");
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 1, lines.begin() + 9), UnorderedElementsAreArray(expected));

    for (const auto& name : names) {
        EXPECT_EQ(read_cell((dir / "work" / name).string(), "データ", "B1"), "1") << name;
        EXPECT_EQ(read_cell((dir / "work" / name).string(), "データ", "C1"), "1") << name;
        // The original, kept before the save, still reads 0.
        EXPECT_EQ(read_cell((fs::path(summary.backup_folder) / name).string(), "データ", "B1"), "0") << name;
    }
    EXPECT_EQ(child_engine_pids(), std::vector<int>{});
}

}  // namespace
}  // namespace orvalde::testing

// The examples of the guide to writing macros (docs/macros.md), run as they
// stand there: read from the guide between "<!-- macro: NAME -->" and
// "<!-- end macro -->", put in a macro book and run over a workbook.
#include "core/run.hpp"
#include "excel/uno/uno_host.hpp"
#include "tests/excel/uno/test_books.hpp"
#include "tests/support/plain_run.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/uno_fixtures.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace orvalde::testing {
namespace {

namespace fs = std::filesystem;

// The indented block of the guide's example `name`, without its indent.
std::string guide_example(const std::string& name) {
    // A guide that cannot be read gives an empty text, in which neither marker is found, so the
    // result is empty as for an unknown name.
    std::ifstream in(ORVALDE_MACRO_GUIDE);
    const std::string guide((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string start = "<!-- macro: " + name + " -->\n";
    const auto from = guide.find(start);
    // When the start marker is missing, `from` is npos and this search finds nothing either; the
    // check of both below must come before `from` is used in arithmetic.
    const auto to = guide.find("<!-- end macro -->", from);
    if (from == std::string::npos || to == std::string::npos) return {};
    std::istringstream lines(guide.substr(from + start.size(), to - from - start.size()));
    std::string source;
    // Only one level of four spaces is taken off, so the macro's own deeper indentation stays;
    // blank or less indented lines are kept whole.
    for (std::string line; std::getline(lines, line);)
        source += (line.starts_with("    ") ? line.substr(4) : line) + "\n";
    return source;
}

TEST(MacroGuide, TheExamplesRunAsTheyStandInTheGuide) {
    const std::string basic = guide_example("basic"), vba = guide_example("vba");
    // An empty example means a marker was renamed or lost in the guide; stop here, before an empty
    // module could fail less clearly in the engine.
    ASSERT_NE(basic, "");
    ASSERT_NE(vba, "");
    TempDir dir;
    // The target lies in a folder of its own, apart from the macro book.
    fs::create_directory(dir / "work");
    const std::string book = (dir / "PERSONAL.ods").string();
    make_macro_book(book, {{"Module1", basic}, {"Module2", vba}});
    const std::string target = (dir / "work" / "売上.xlsx").string();
    make_workbook(target,
                  {{"表紙", {}}, {"データ", {{"A2", "1"}, {"A3", "2"}, {"A4", "3"}, {"B2", "100"}, {"B3", "200"}}}});

    const auto host = make_uno_host();
    std::ostringstream out, err;
    RunSettings settings;
    // The settings are stubbed: the book is handed over directly, and the macro names are not
    // stored anywhere.
    settings.resolve_macro_book_path = [&] { return std::optional<std::string>(book); };
    settings.save_macro_names = [](const MacroNames&) {};
    // The second name is qualified with the module given to the VBA example above, so the order of
    // the two modules matters. The third macro is left blank.
    run_or_throw({{"合計を書く", "Module2.税込にする", ""}, "データ", {"売上.xlsx"}, dir / "work", settings}, *host,
                 out, err);
    EXPECT_EQ(out.str(), "マクロを実行しています.......\n売上.xlsx .......OK\nマクロの実行が完了しました\n");
    EXPECT_EQ(read_cell(target, "データ", "A1"), "合計");
    // The sum of A2 to A4: 1 + 2 + 3.
    EXPECT_EQ(read_cell(target, "データ", "B1"), "6");
    EXPECT_EQ(read_cell(target, "データ", "C1"), "税込");
    // 100 in B2 with a tenth added; 200 in B3 likewise gives 220.
    EXPECT_EQ(read_cell(target, "データ", "C2"), "110");
    EXPECT_EQ(read_cell(target, "データ", "C3"), "220");
    // B4 is empty although A4 is not, so the row gets no price.
    EXPECT_EQ(read_cell(target, "データ", "C4"), "");
    // The first sheet of the workbook stays untouched: the macros worked on the sheet the run
    // named.
    EXPECT_EQ(read_cell(target, "表紙", "A1"), "");
}

}  // namespace
}  // namespace orvalde::testing

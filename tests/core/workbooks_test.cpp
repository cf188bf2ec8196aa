#include "core/workbooks.hpp"
#include "tests/support/working_folder.hpp"
#include "text/utf8.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace orvalde;
using ::testing::UnorderedElementsAre;

// Workbooks by name only: a folder named like one counts, files in
// subfolders, other extensions and owner files do not; names stay UTF-8.
TEST(ListWorkbooks, NamesOnlyFoldersAndHiddenFilesByName) {
    orvalde::testing::WorkingFolder folder{"b.xlsx", "a.xls", ".h.xlsm", "c.XLSX", "d.txt", "見積.xlsm", "~$見積.xlsm"};
    fs::create_directories(folder.path() / "folder.xlsx");
    fs::create_directories(folder.path() / "sub");
    std::ofstream(folder.path() / "sub" / "inner.xlsx") << "x";

    EXPECT_THAT(list_workbooks(folder.path()),
                UnorderedElementsAre(".h.xlsm", "a.xls", "b.xlsx", "folder.xlsx", "見積.xlsm"));
    // Without a folder: the working folder.
    EXPECT_THAT(list_workbooks(), UnorderedElementsAre(".h.xlsm", "a.xls", "b.xlsx", "folder.xlsx", "見積.xlsm"));

    // The upper-case one is left out and named, or counted with any case.
    const WorkbookListing exact = scan_workbooks(folder.path(), false);
    EXPECT_THAT(exact.workbooks, UnorderedElementsAre(".h.xlsm", "a.xls", "b.xlsx", "folder.xlsx", "見積.xlsm"));
    EXPECT_THAT(exact.other_case, UnorderedElementsAre("c.XLSX"));
    const WorkbookListing any = scan_workbooks(folder.path(), true);
    EXPECT_THAT(any.workbooks,
                UnorderedElementsAre(".h.xlsm", "a.xls", "b.xlsx", "c.XLSX", "folder.xlsx", "見積.xlsm"));
    EXPECT_TRUE(any.other_case.empty());
}

// The macro book is left out of the run list when it is one of the folder's
// files, however its path is spelt; another file of the same name is not.
TEST(WithoutMacroBook, LeavesOutTheSameFileOnly) {
    orvalde::testing::WorkingFolder folder{"PERSONAL.xlsm", "a.xlsx", "見積.xlsx"};
    const fs::path other = folder.path() / "other";
    fs::create_directories(other);
    std::ofstream(other / "PERSONAL.xlsm") << "y";
    std::ofstream(other / "linked.xlsm") << "z";
    fs::create_hard_link(other / "linked.xlsm", folder.path() / "hard.xlsx");
    const std::vector<std::string> run_list{"a.xlsx", "PERSONAL.xlsm", "見積.xlsx", "hard.xlsx", "gone.xlsx"};
    const std::vector<std::string> without_personal{"a.xlsx", "見積.xlsx", "hard.xlsx", "gone.xlsx"};

    struct Case {
        std::string macro_book;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {path_to_utf8(folder.path() / "PERSONAL.xlsm"), without_personal},
        {"PERSONAL.xlsm", without_personal},
        {"other/../PERSONAL.xlsm", without_personal},
        {"./見積.xlsx", {"a.xlsx", "PERSONAL.xlsm", "hard.xlsx", "gone.xlsx"}},
        // A hard link is the same file under another name.
        {path_to_utf8(other / "linked.xlsm"), {"a.xlsx", "PERSONAL.xlsm", "見積.xlsx", "gone.xlsx"}},
        {path_to_utf8(other / "PERSONAL.xlsm"), run_list},
        {"missing.xlsm", run_list},
        {"", run_list},
#ifdef _WIN32
        // Names are not case-sensitive on Windows: still the same file.
        {"personal.XLSM", without_personal},
#else
        {"personal.XLSM", run_list},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.macro_book);
        EXPECT_EQ(without_macro_book(run_list, folder.path(), c.macro_book), c.expected);
    }
}

#ifndef _WIN32
// Through a link to the folder the path differs; the file is the same.
TEST(WithoutMacroBook, LeavesOutTheMacroBookReachedThroughALinkedFolder) {
    orvalde::testing::WorkingFolder folder{"PERSONAL.xlsm", "a.xlsx"};
    orvalde::testing::TempDir elsewhere{"orvalde-link"};
    fs::create_directory_symlink(folder.path(), elsewhere / "work");

    EXPECT_EQ(without_macro_book({"a.xlsx", "PERSONAL.xlsm"}, folder.path(),
                                 path_to_utf8(elsewhere / "work" / "PERSONAL.xlsm")),
              std::vector<std::string>{"a.xlsx"});
}
#endif

// A file named twice in the run list, by any spelling or link, runs once:
// the first name stays, in its place; names that do not exist all stay.
TEST(DistinctFiles, KeepsTheFirstNameOfEachFile) {
    orvalde::testing::WorkingFolder folder{"a.xlsx", "b.xlsx"};
    fs::create_directories(folder.path() / "sub");
    fs::create_hard_link(folder.path() / "b.xlsx", folder.path() / "sub" / "hard.xlsx");
#ifndef _WIN32
    fs::create_symlink(folder.path() / "a.xlsx", folder.path() / "link.xlsx");
#else
    fs::copy_file(folder.path() / "a.xlsx", folder.path() / "link.xlsx");  // a file of its own on Windows
#endif
    const std::vector<std::string> run_list{"a.xlsx",    "./a.xlsx",      "gone.xlsx",     "b.xlsx",
                                            "link.xlsx", "sub/hard.xlsx", "sub/../a.xlsx", "gone.xlsx"};
#ifndef _WIN32
    const std::vector<std::string> once{"a.xlsx", "gone.xlsx", "b.xlsx", "gone.xlsx"};
#else
    const std::vector<std::string> once{"a.xlsx", "gone.xlsx", "b.xlsx", "link.xlsx", "gone.xlsx"};
#endif
    EXPECT_EQ(distinct_files(run_list, folder.path()), once);
}

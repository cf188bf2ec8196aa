#include "core/workbooks.hpp"
#include "tests/support/working_folder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace orvalde;
using ::testing::UnorderedElementsAre;

TEST(IsWorkbookName, ExtensionDecidesCaseSensitively) {
    struct Case {
        const char* name;
        bool expected;
    };
    const Case cases[] = {
        {"Book1.xlsx", true},   {"Book1.xls", true},   {"Book1.xlsm", true},
        {"Book1.XLSX", false},  {"Book1.Xlsx", false}, {"Book1.xlsb", false},
        {"Book1.csv", false},   {"xlsx", false},       {"Book1.xlsx.bak", false},
        {"a.b.xlsm", true},     {".xlsx", false},      {"..xls", false},
        {".hidden.xlsx", true}, {"売上.xlsx", true},   {"Book1.", false},
        {"Book1.xlsx ", false}, {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_workbook_name(c.name), c.expected);
    }
}

// Workbooks by name only: a folder named like one counts, files in
// subfolders and other extensions do not; names stay UTF-8.
TEST(ListWorkbooks, NamesOnlyFoldersAndHiddenFilesByName) {
    orvalde::testing::WorkingFolder folder{"b.xlsx", "a.xls", ".h.xlsm", "c.XLSX", "d.txt", "見積.xlsm"};
    fs::create_directories(folder.path() / "folder.xlsx");
    fs::create_directories(folder.path() / "sub");
    std::ofstream(folder.path() / "sub" / "inner.xlsx") << "x";

    EXPECT_THAT(list_workbooks(folder.path()),
                UnorderedElementsAre(".h.xlsm", "a.xls", "b.xlsx", "folder.xlsx", "見積.xlsm"));
    // Without a folder: the working folder.
    EXPECT_THAT(list_workbooks(), UnorderedElementsAre(".h.xlsm", "a.xls", "b.xlsx", "folder.xlsx", "見積.xlsm"));
}

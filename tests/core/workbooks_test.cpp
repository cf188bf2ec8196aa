#include "core/workbooks.hpp"
#include "tests/support/temp_dir.hpp"
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;
using namespace orvalde;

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
    for (const auto& c : cases) EXPECT_EQ(is_workbook_name(c.name), c.expected) << c.name;
}

TEST(ListWorkbooks, NamesOnlyFoldersAndHiddenFilesByName) {
    orvalde::testing::TempDir tmp;
    const fs::path& dir = tmp.path();
    fs::create_directories(dir / "folder.xlsx");
    fs::create_directories(dir / "sub");
    for (const char* n : {"b.xlsx", "a.xls", ".h.xlsm", "c.XLSX", "d.txt", "見積.xlsm"})
        std::ofstream(dir / path_from_utf8(n)) << "x";
    std::ofstream(dir / "sub" / "inner.xlsx") << "x";

    std::vector<std::string> names = list_workbooks(dir);
    std::vector<std::string> listing;  // the directory's own order
    for (const auto& e : fs::directory_iterator(dir)) {
        auto n = path_to_utf8(e.path().filename());
        if (is_workbook_name(n)) listing.push_back(n);
    }
    EXPECT_EQ(names, listing);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".h.xlsm", "a.xls", "b.xlsx", "folder.xlsx", "見積.xlsm"}));
}

// The Excel-made reference workbooks of the libxlsxwriter source package
// (fetched by scripts/setup.sh): the check finds nothing wrong in any of them,
// and only comment03.xlsx is one the engine cannot save.
#include "excel/save_check/save_check.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace orvalde::save_check {
namespace {

namespace fs = std::filesystem;

TEST(ReferenceFilesTest, ExcelMadeWorkbooksAreSound) {
    const fs::path folder = ORVALDE_EXCEL_REFERENCE_FILES;
    if (!fs::is_directory(folder)) GTEST_SKIP() << folder << " is missing; scripts/setup.sh fetches it";
    std::size_t checked = 0;
    std::vector<std::string> hazardous;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!is_checked(entry.path())) continue;
        ++checked;
        EXPECT_EQ(describe(check_package(entry.path())), "") << entry.path().filename();
        EXPECT_EQ(describe(check_save(entry.path(), entry.path())), "") << entry.path().filename();
        if (!save_hazards(entry.path()).empty()) hazardous.push_back(entry.path().filename().string());
    }
    // The one whose save the engine does not finish: a comment in XFD1048576.
    EXPECT_EQ(hazardous, std::vector<std::string>{"comment03.xlsx"});
    EXPECT_GT(checked, 500u);
}

}  // namespace
}  // namespace orvalde::save_check

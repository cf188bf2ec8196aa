// The Excel-made reference workbooks of the libxlsxwriter source package
// (fetched by scripts/setup.sh): the check finds nothing wrong in any of them.
#include "excel/save_check/save_check.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace orvalde::save_check {
namespace {

namespace fs = std::filesystem;

TEST(ReferenceFilesTest, ExcelMadeWorkbooksAreSound) {
    const fs::path folder = ORVALDE_EXCEL_REFERENCE_FILES;
    if (!fs::is_directory(folder)) GTEST_SKIP() << folder << " is missing; scripts/setup.sh fetches it";
    std::size_t checked = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!is_checked(entry.path())) continue;
        ++checked;
        EXPECT_EQ(describe(check_package(entry.path())), "") << entry.path().filename();
        EXPECT_EQ(describe(check_save(entry.path(), entry.path())), "") << entry.path().filename();
    }
    EXPECT_GT(checked, 500u);
}

}  // namespace
}  // namespace orvalde::save_check

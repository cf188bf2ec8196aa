// The sheet names start-up reads from an xlsx or xlsm file are those the
// engine lists for the same workbook.
#include "excel/uno/uno_host.hpp"
#include "settings/xlsx_reader.hpp"
#include "tests/support/uno_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

using namespace orvalde;
using namespace orvalde::testing;

// The engine serves as the reference for the file reader, over workbooks it made itself and
// fixtures from other writers.
TEST(SheetNamesOnTheEngine, TheFileReaderListsWhatTheEngineLists) {
    TempDir dir("orvalde-sheet-names");
    // The names hold what a reader could get wrong: a space, an apostrophe, non-ASCII text, and &
    // and < >, which XML stores escaped.
    const std::vector<SheetSpec> sheets{
        {"集計", {{"A1", "1"}}}, {"元 データ", {}}, {"R&D <2>", {}}, {"O'Brien", {}}, {"Sheet3", {}}};
    std::vector<std::string> files;
    for (const char* name : {"made.xlsx", "made.xlsm"}) {
        files.push_back((dir / name).string());
        make_workbook(files.back(), sheets);
    }
    for (const char* name : {"calc_formulas_second_active.xlsx", "forms_absolute_targets.xlsx"})
        files.push_back(std::string(ORVALDE_FIXTURES) + "/" + name);

    const auto host = make_uno_host();
    const InstanceHandle instance = host->start_instance();
    // One instance serves all files; each book is closed before the next is opened.
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const WorkbookHandle book = host->open_workbook(instance, file);
        EXPECT_EQ(settings::xlsx::sheet_names(file), host->list_sheet_names(book));
        host->close_workbook(book);
    }
    host->kill_instance(instance);
}

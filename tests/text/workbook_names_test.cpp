// What a file name says of a workbook.
#include "text/workbook_names.hpp"

#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace orvalde;

// Three answers are checked for each name. By default only lower-case xlsx, xls and xlsm are
// accepted; with true, any case will do. The kind ignores case as well and also knows xlsb, which
// neither form accepts: Book1.XLSB is K::xlsb but false twice.
TEST(IsWorkbookName, ExtensionDecidesCaseSensitivelyAndItsKindInAnyCase) {
    using K = WorkbookKind;
    struct Case {
        const char* name;
        bool expected;
        bool any_case;  // with the extensions in any case
        WorkbookKind kind;
    };
    // The last extension decides, so a.b.xlsm counts and Book1.xlsx.bak does not. Something other
    // than dots must stand before it: .xlsx and ..xls are refused, .hidden.xlsx is not. The pair
    // ~$ rules a name out only at its start.
    const Case cases[] = {
        {"Book1.xlsx", true, true, K::xlsx},
        {"Book1.xls", true, true, K::xls},
        {"Book1.xlsm", true, true, K::xlsm},
        {"Book1.XLSX", false, true, K::xlsx},
        {"Book1.Xlsx", false, true, K::xlsx},
        {"BOOK1.XLS", false, true, K::xls},
        {"~$BOOK1.XLSX", false, false, K::none},
        {"Book1.XLSB", false, false, K::xlsb},
        {"Book1.xlsb", false, false, K::xlsb},
        {"Book1.csv", false, false, K::none},
        {"xlsx", false, false, K::none},
        {"Book1.xlsx.bak", false, false, K::none},
        {"a.b.xlsm", true, true, K::xlsm},
        {".xlsx", false, false, K::none},
        {"..xls", false, false, K::none},
        {".hidden.xlsx", true, true, K::xlsx},
        {"売上.xlsx", true, true, K::xlsx},
        {"Book1.", false, false, K::none},
        {"Book1.xlsx ", false, false, K::none},
        {"", false, false, K::none},
        // Excel's owner files of open workbooks, never workbooks.
        {"~$Book1.xlsx", false, false, K::none},
        {"~$見積.xlsm", false, false, K::none},
        {"~$.xls", false, false, K::none},
        {"~Book1.xlsx", true, true, K::xlsx},
        {"$~Book1.xlsx", true, true, K::xlsx},
        {"a~$b.xlsx", true, true, K::xlsx},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_workbook_name(c.name), c.expected);
        EXPECT_EQ(is_workbook_name(c.name, true), c.any_case);
        EXPECT_EQ(workbook_kind(c.name), c.kind);
        // The folder in front must not change the kind. For the empty name the path is "/books/",
        // which has no file name and gives none.
        EXPECT_EQ(workbook_kind_of_path(path_from_utf8(std::string("/books/") + c.name)), c.kind);
    }
}

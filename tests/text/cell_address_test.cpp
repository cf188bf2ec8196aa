/*
 * Checks that cell references are read into one-based column and row numbers and written back as
 * the same text, and that incomplete or trailing input still gives a result.
 */
#include "text/cell_address.hpp"

#include <gtest/gtest.h>

using namespace orvalde;

TEST(CellReference, ReadAndWrittenAsAWorkbookWritesThem) {
    struct Case {
        const char* text;
        std::uint64_t column, row;
    };
    // Column letters count in base 26 with no zero digit: AZ is 1 * 26 + 26 = 52, and XFD is 24 *
    // 676 + 6 * 26 + 4 = 16384.
    const Case cases[] = {
        {"A1", 1, 1}, {"Z9", 26, 9}, {"AA10", 27, 10}, {"AZ1", 52, 1}, {"XFD1048576", 16384, 1048576}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const CellReference at = parse_cell_reference(c.text);
        EXPECT_EQ(at.column, c.column);
        EXPECT_EQ(at.row, c.row);
        EXPECT_EQ(cell_reference(at), c.text);
    }
    // Letters in any case; what follows the digits is not read; a missing part is 0.
    EXPECT_EQ(parse_cell_reference("ab12").column, 28u);
    EXPECT_EQ(parse_cell_reference("B7:C9").row, 7u);
    EXPECT_EQ(parse_cell_reference("12").column, 0u);
    EXPECT_EQ(parse_cell_reference("B").row, 0u);
}

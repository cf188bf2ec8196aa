// The cells read inside the engine come back as they were sent; bytes cut
// short or padded are refused, never read past their end.
#include "excel/uno/cell_wire.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace orvalde::uno {
namespace {

// Encodes sheets of cells and maps of cell values to byte strings, decodes them again and compares
// the result with what was sent. The sample mixes numbers, text, an error, formulas, a date and
// sheets without cells, so one round trip covers them all. Both tests then offer shortened bytes,
// the first also padded and altered ones, and expect std::runtime_error.
std::vector<SheetCells> sample() {
    SheetCells data{"データ", false, {}};
    data.cells.push_back({0, 0, "1.25", true, ""});
    data.cells.push_back({0, 1, "済み", false, ""});
    data.cells.push_back({4999, 200, "#DIV/0!", false, "=1/0"});
    data.cells.push_back({5, 2, "", false, "=\"\""});
    data.cells.push_back({6, 0, "46390.5", true, "", true});  // shown as a date
    return {data, SheetCells{"大きい", true, {}}, SheetCells{"", false, {}}};
}

// The view owns nothing, so s must outlive it; n is separate from the string's size to offer a
// prefix, and must not exceed that size.
std::span<const std::uint8_t> bytes_of(const std::string& s, std::size_t n) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), n};
}

TEST(CellWire, GivesBackWhatWasSentAndRefusesOtherBytes) {
    const std::string bytes = encode_cells(sample());
    EXPECT_EQ(decode_cells(bytes_of(bytes, bytes.size())), sample());
    // The temporary string lives until the end of the full expression, long enough for the view
    // into it.
    EXPECT_EQ(decode_cells(bytes_of(encode_cells({}), 4)), std::vector<SheetCells>{});
    for (std::size_t cut = 0; cut < bytes.size(); cut += 7)
        EXPECT_THROW(decode_cells(bytes_of(bytes, cut)), std::runtime_error) << cut;
    const std::string padded = bytes + "x";
    EXPECT_THROW(decode_cells(bytes_of(padded, padded.size())), std::runtime_error);
    // A count of cells no bytes could hold is refused before anything is made of it.
    std::string huge = encode_cells({SheetCells{"a", false, {}}});
    // Read low byte first, ff ff ff 7f is 2147483647.
    huge.replace(huge.size() - 4, 4, std::string("\xff\xff\xff\x7f", 4));
    EXPECT_THROW(decode_cells(bytes_of(huge, huge.size())), std::runtime_error);
}

TEST(CellWire, ValuesComeBackExactly) {
    SheetsValues sent;
    sent["データ"][{0, 0}].number = 0.1 + 0.2;
    // -0.0 == 0.0 holds, so only the signbit check below can notice a lost sign.
    sent["データ"][{0, 1}].number = -0.0;
    sent["データ"][{3, 2}] = {true, 0, "済み", false};
    sent["データ"][{4, 2}] = {false, 0, "#N/A", true};
    // operator[] alone creates the entry: a sheet without cells must survive too.
    sent["空"];
    const std::string bytes = encode_values(sent);
    const SheetsValues got = decode_values(bytes_of(bytes, bytes.size()));
    ASSERT_EQ(got.size(), 2U);
    EXPECT_TRUE(got.at("空").empty());
    const auto& cells = got.at("データ");
    ASSERT_EQ(cells.size(), 4U);
    EXPECT_EQ(cells.at({0, 0}).number, 0.1 + 0.2);
    EXPECT_TRUE(std::signbit(cells.at({0, 1}).number));
    EXPECT_TRUE(cells.at({3, 2}).is_text && !cells.at({3, 2}).is_error);
    EXPECT_EQ(cells.at({3, 2}).text, "済み");
    EXPECT_TRUE(cells.at({4, 2}).is_error && !cells.at({4, 2}).is_text);
    EXPECT_EQ(cells.at({4, 2}).text, "#N/A");
    for (std::size_t cut = 0; cut < bytes.size(); cut += 5)
        EXPECT_THROW(decode_values(bytes_of(bytes, cut)), std::runtime_error) << cut;
}

}  // namespace
}  // namespace orvalde::uno

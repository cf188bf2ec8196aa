#include "excel/patch/sheet_places.hpp"

#include "excel/patch/xlsx_patch.hpp"
#include "text/cell_address.hpp"

#include <algorithm>
#include <array>

namespace orvalde::patch {

namespace {

bool hex4(std::string_view s) {
    return s.size() >= 4 && std::all_of(s.begin(), s.begin() + 4, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

}  // namespace

std::string format_text(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) {
            constexpr std::array<char, 17> digits{"0123456789ABCDEF"};
            out += "_x00";
            out += digits[c >> 4];
            out += digits[c & 15];
            out += '_';
        } else if (c == '_' && i + 6 < text.size() && text[i + 1] == 'x' && hex4(text.substr(i + 2)) &&
                   text[i + 6] == '_') {
            out += "_x005F_";
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::optional<Place> parse_reference(std::string_view ref) {
    const CellReference at = parse_cell_reference(ref);
    // Only a whole reference, as the file format writes one, within the sheet.
    if (at.column == 0 || at.row == 0 || at.column > 16384 || at.row > 1048576 || cell_reference(at) != ref)
        return std::nullopt;
    return Place{static_cast<std::uint32_t>(at.row - 1), static_cast<std::uint32_t>(at.column - 1)};
}

std::optional<std::pair<Place, Place>> parse_area(std::string_view ref) {
    const auto colon = ref.find(':');
    const auto first = parse_reference(ref.substr(0, colon));
    const auto last = colon == std::string_view::npos ? first : parse_reference(ref.substr(colon + 1));
    if (!first || !last) return std::nullopt;
    return std::pair{*first, *last};
}

bool within(const std::pair<Place, Place>& area, Place at) {
    return at.row >= area.first.row && at.row <= area.second.row && at.column >= area.first.column &&
           at.column <= area.second.column;
}

std::string cell_reference(std::uint32_t row, std::uint32_t column) {
    return orvalde::cell_reference(CellReference{std::uint64_t{column} + 1, std::uint64_t{row} + 1});
}

}  // namespace orvalde::patch

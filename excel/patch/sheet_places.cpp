#include "excel/patch/sheet_places.hpp"

#include "excel/patch/xlsx_patch.hpp"

#include <algorithm>
#include <array>
#include <charconv>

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
    std::size_t i = 0;
    std::uint32_t column = 0;
    for (; i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z' && column <= 16384; ++i)
        column = column * 26 + static_cast<std::uint32_t>(ref[i] - 'A' + 1);
    std::uint32_t row = 0;
    const auto [end, error] = std::from_chars(ref.data() + i, ref.data() + ref.size(), row);
    if (i == 0 || column > 16384 || error != std::errc() || end != ref.data() + ref.size() || row == 0)
        return std::nullopt;
    return Place{row - 1, column - 1};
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
    std::string letters;
    for (std::uint32_t c = column + 1; c > 0; c = (c - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    return letters + std::to_string(row + 1);
}

}  // namespace orvalde::patch

// Places in a sheet as the file format writes them, and its text escapes.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvalde::patch {

struct Place {
    std::uint32_t row = 0;  // from 0
    std::uint32_t column = 0;
    friend auto operator<=>(const Place&, const Place&) = default;
};

// "B7" is (6, 1); nothing for what is not a cell's reference.
std::optional<Place> parse_reference(std::string_view ref);
// "A1:C5", or one cell.
std::optional<std::pair<Place, Place>> parse_area(std::string_view ref);
bool within(const std::pair<Place, Place>& area, Place at);

// The file format's escapes: a character XML cannot hold as _xHHHH_, and a
// text that reads as such an escape with its underscore escaped.
std::string format_text(std::string_view text);

}  // namespace orvalde::patch

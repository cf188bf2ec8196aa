/*
 * Treats column letters as a base-26 number with digits 1 to 26 and no zero, so "AB" is 1 * 26 + 2
 * = 28, and turns such numbers back into letters.
 */
#include "text/cell_address.hpp"

namespace orvalde {

CellReference parse_cell_reference(std::string_view ref) {
    CellReference at;
    std::size_t i = 0;
    for (; i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z')); ++i)
        at.column = at.column * 26 + static_cast<std::uint64_t>((ref[i] | 0x20) - 'a' + 1);
    for (; i < ref.size() && ref[i] >= '0' && ref[i] <= '9'; ++i)
        at.row = at.row * 10 + static_cast<std::uint64_t>(ref[i] - '0');
    return at;
}

std::string cell_reference(CellReference at) {
    std::string letters;
    // Column 28 gives 27 % 26 = 1, 'B', then 27 / 26 = 1, 'A'.
    for (std::uint64_t c = at.column; c > 0; c = (c - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    return letters + std::to_string(at.row);
}

}  // namespace orvalde

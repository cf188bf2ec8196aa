#include "text/utf8.hpp"

namespace orvalde {

int utf8_sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead >> 5) == 0x6) return 2;
    if ((lead >> 4) == 0xE) return 3;
    if ((lead >> 3) == 0x1E) return 4;
    return 0;
}

bool decode_utf8(std::string_view text, std::size_t& at, char32_t& code_point) {
    if (at >= text.size()) return false;
    const auto lead = static_cast<unsigned char>(text[at]);
    const int length = utf8_sequence_length(lead);
    if (length == 0 || at + static_cast<std::size_t>(length) > text.size()) return false;
    static constexpr unsigned char lead_bits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t decoded = lead & lead_bits[length];
    for (int k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + static_cast<std::size_t>(k)]);
        if ((next >> 6) != 0x2) return false;
        decoded = (decoded << 6) | (next & 0x3F);
    }
    // The shortest form only, and no surrogates.
    static constexpr char32_t least_for_length[] = {0, 0, 0x80, 0x800, 0x10000};
    if (decoded < least_for_length[length] || decoded > 0x10FFFF || (decoded >= 0xD800 && decoded <= 0xDFFF))
        return false;
    code_point = decoded;
    at += static_cast<std::size_t>(length);
    return true;
}

std::filesystem::path path_from_utf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace orvalde

/*
 * Decodes UTF-8 strictly, undoes text escapes, resolves part names and converts paths. decode_utf8
 * takes its byte count from utf8_sequence_length; the other functions work on whole strings, and
 * none keeps state between calls.
 */
#include "text/utf8.hpp"

#include <charconv>
#include <vector>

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
    // Keeps the lead byte's payload bits; each further byte adds six. E3 81 82 goes 0x3, 0xC1,
    // 0x3042.
    char32_t decoded = lead & lead_bits[length];
    for (int k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + static_cast<std::size_t>(k)]);
        if ((next >> 6) != 0x2) return false;
        decoded = (decoded << 6) | (next & 0x3F);
    }
    // The shortest form only, and no surrogates.
    static constexpr char32_t least_for_length[] = {0, 0, 0x80, 0x800, 0x10000};
    // C0 80 would decode to 0, below the 0x80 that two bytes must reach, so it is refused.
    if (decoded < least_for_length[length] || decoded > 0x10FFFF || (decoded >= 0xD800 && decoded <= 0xDFFF))
        return false;
    // The caller's variables change here, after the last check, which keeps a failed call free of
    // effects.
    code_point = decoded;
    at += static_cast<std::size_t>(length);
    return true;
}

std::string unescape_xlsx_text(std::string_view s) {
    if (s.find("_x") == std::string_view::npos) return std::string(s);
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        if (s.compare(i, 2, "_x") == 0 && i + 7 <= s.size() && s[i + 6] == '_') {
            unsigned cp = 0;
            const auto r = std::from_chars(s.data() + i + 2, s.data() + i + 6, cp, 16);
            // All four characters must be hex digits; from_chars stops early at any other, and the
            // text is then copied as it stands.
            if (r.ec == std::errc() && r.ptr == s.data() + i + 6) {
                if (cp < 0x80) {
                    out += static_cast<char>(cp);
                } else if (cp < 0x800) {
                    out += static_cast<char>(0xC0 | (cp >> 6));
                    out += static_cast<char>(0x80 | (cp & 0x3F));
                } else {
                    out += static_cast<char>(0xE0 | (cp >> 12));
                    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (cp & 0x3F));
                }
                // Skips the whole escape without scanning its result again: _x005F_x000D_ gives
                // the literal text _x000D_, not a carriage return.
                i += 7;
                continue;
            }
        }
        out += s[i++];
    }
    return out;
}

std::string resolve_part_target(const std::string& source_part, const std::string& target) {
    // An absolute target only loses its slash; dot segments in it are not resolved.
    if (!target.empty() && target.front() == '/') return target.substr(1);
    const auto slash = source_part.rfind('/');
    // From xl/worksheets/sheet1.xml, ../drawings/drawing1.xml becomes xl/drawings/drawing1.xml.
    const std::string full = (slash == std::string::npos ? "" : source_part.substr(0, slash + 1)) + target;
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= full.size()) {
        auto end = full.find('/', start);
        if (end == std::string::npos) end = full.size();
        const std::string seg = full.substr(start, end - start);
        if (seg == "..") {
            // A step above the package root is dropped.
            if (!segments.empty()) segments.pop_back();
        } else if (!seg.empty() && seg != ".") {
            segments.push_back(seg);
        }
        start = end + 1;
    }
    std::string out;
    for (const auto& s : segments) out += (out.empty() ? "" : "/") + s;
    return out;
}

std::filesystem::path path_from_utf8(std::string_view utf8) {
    // The char8_t string marks the bytes as UTF-8; a plain std::string would be read in the
    // system's narrow encoding.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace orvalde

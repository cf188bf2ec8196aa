#include "core/macro_name.hpp"
#include "text/utf8.hpp"

namespace orvalde {

namespace {

bool is_digit(char32_t c) { return (c >= '0' && c <= '9') || (c >= 0xFF10 && c <= 0xFF19); }

// Letters of any script. Outside ASCII every code point counts except the
// blocks of controls, spaces, punctuation and symbols, which is what keeps a
// name from carrying a book reference, a path or a quote.
bool is_letter(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (c <= 0xBF) return c == 0xAA || c == 0xB5 || c == 0xBA;
    if (c == 0xD7 || c == 0xF7) return false;
    struct Range {
        char32_t lo, hi;
    };
    static constexpr Range excluded[] = {
        {0x2000, 0x2BFF},                    // punctuation, symbols, arrows, box drawing, ...
        {0x2E00, 0x2E7F},                    // supplemental punctuation
        {0x3000, 0x3004},                    // ideographic space and punctuation
        {0x3008, 0x3020},                    // brackets and marks
        {0x3030, 0x3030}, {0xD800, 0xF8FF},  // surrogates, private use
        {0xFE10, 0xFE6F},                    // vertical and small forms
        {0xFEFF, 0xFEFF}, {0xFF00, 0xFF20},  // full-width punctuation (digits are handled apart)
        {0xFF3B, 0xFF40}, {0xFF5B, 0xFF65}, {0xFFF0, 0xFFFF}, {0xE0000, 0x10FFFF},
    };
    for (const auto& r : excluded)
        if (c >= r.lo && c <= r.hi) return false;
    return true;
}

bool is_plain_part(std::string_view part) {
    if (part.empty()) return false;
    std::size_t i = 0;
    bool first = true;
    while (i < part.size()) {
        char32_t c;
        if (!decode_utf8(part, i, c)) return false;
        if (first ? !is_letter(c) : !(is_letter(c) || is_digit(c) || c == '_')) return false;
        first = false;
    }
    return true;
}

}  // namespace

bool is_plain_macro_name(std::string_view name) {
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = name.find('.', start);
        const std::string_view part =
            name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!is_plain_part(part) || ++parts > 3) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

}  // namespace orvalde

// UTF-8 text: decoding it, and filesystem paths to and from it. Every text of
// the program (names, paths, messages) is UTF-8 in a std::string.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvalde {

// The number of bytes of a UTF-8 sequence that starts with `lead`: 1 to 4, or
// 0 for a byte that cannot start one (a continuation byte, 0xF8 and above).
int utf8_sequence_length(unsigned char lead);

// Decodes the code point starting at `text[at]` into `code_point` and moves
// `at` past it. Returns false, leaving both as they were, on a malformed
// sequence: cut short, overlong, a surrogate or beyond U+10FFFF.
bool decode_utf8(std::string_view text, std::size_t& at, char32_t& code_point);

// UTF-8 text <-> filesystem path, the same on every system.
// Undoes the xlsx format's text escapes: _xHHHH_ stands for that UTF-16 unit.
std::string unescape_xlsx_text(std::string_view text);

// A package's relationship target as a part name: relative to the source
// part's folder, or absolute from the package root.
std::string resolve_part_target(const std::string& source_part, const std::string& target);

std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace orvalde

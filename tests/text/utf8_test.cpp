/*
 * Checks that UTF-8 decoding accepts only well-formed sequences, steps through a text by whole
 * characters, and carries Japanese file names into paths and back unchanged.
 */
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace orvalde;

TEST(Utf8, DecodesWellFormedSequencesOnly) {
    struct Case {
        const char* what;
        std::string text;
        char32_t code_point;  // 0: malformed
    };
    // The malformed cases sit just outside the rules: C0 AF would spell "/" (U+002F) in two bytes
    // where one is enough, ED A0 80 would be U+D800, and F4 90 80 80 would be U+110000, one past
    // the highest code point.
    const Case cases[] = {
        {"ASCII", "A", U'A'},
        {"two bytes", "\xC3\xA9", U'é'},
        {"three bytes", "集", U'集'},
        {"four bytes", "\xF0\x9F\x98\x80", U'\U0001F600'},
        {"highest code point", "\xF4\x8F\xBF\xBF", U'\U0010FFFF'},
        {"continuation byte first", "\x80", 0},
        {"cut short", "\xE9\x9B", 0},
        {"lead byte without continuation", "\xE9\x41\x41", 0},
        {"overlong slash", "\xC0\xAF", 0},
        {"overlong three bytes", "\xE0\x80\xAF", 0},
        {"surrogate", "\xED\xA0\x80", 0},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", 0},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", 0},
        {"invalid byte", "\xFF", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t at = 0;
        // No case decodes to "?", so the last check shows whether a failed call wrote to its
        // output.
        char32_t decoded = U'?';
        const bool ok = decode_utf8(c.text, at, decoded);
        EXPECT_EQ(ok, c.code_point != 0);
        EXPECT_EQ(at, ok ? c.text.size() : 0u);  // moved past it, or not at all
        EXPECT_EQ(decoded, ok ? c.code_point : U'?');
    }
}

TEST(Utf8, WalksATextAndStopsAtItsEnd) {
    const std::string text = "a集\xF0\x9F\x98\x80";
    std::u32string decoded;
    std::size_t at = 0;
    // The position goes 0, 1, 4, 8; at the end of the text the call returns false, which ends the
    // loop.
    for (char32_t c; decode_utf8(text, at, c);) decoded += c;
    EXPECT_EQ(decoded, U"a集\U0001F600");
    EXPECT_EQ(at, text.size());
}

TEST(Utf8, PathsKeepJapaneseNames) {
    const std::string name = "売上_4月.xlsx";
    const std::filesystem::path path = path_from_utf8("フォルダー/" + name);
    EXPECT_EQ(path_to_utf8(path.filename()), name);
    EXPECT_EQ(path_to_utf8(path), "フォルダー/" + name);
}

/*
 * Checks UTF-8 validation and repair, white-space trimming and quoting against fixed byte strings.
 * The three UTF-8 functions run over one table, so they must agree on which bytes are bad.
 */
#include "common/debug_quote.hpp"
#include "common/unicode.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace velmora;

// The one UTF-8 check at its edges: the shortest form only, no surrogates, nothing above U+10FFFF.
TEST(Utf8, WellFormedOnly) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t first_invalid; // npos: valid
        std::string repaired;      // each bad byte as U+FFFD
    };
    const std::size_t ok = std::string::npos;
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"ascii and empty", "", ok, ""},
        {"two to four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", ok, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"highest code point", "\xF4\x8F\xBF\xBF", ok, "\xF4\x8F\xBF\xBF"},
        {"overlong slash", "a\xC0\xAF", 1, "a" + r + r},
        {"overlong three bytes", "\xE0\x80\xAF", 0, r + r + r},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", 0, r + r + r + r},
        {"surrogate", "x\xED\xA0\x80", 1, "x" + r + r + r},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0, r + r + r + r},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", 0, r + r + r + r + r},
        {"lone continuation", "ab\x80", 2, "ab" + r},
        {"cut short", "\xE2\x82", 0, r + r},
        {"cut short before ascii", "\xE2\x82z", 0, r + r + "z"},
    };
    // A text is valid exactly when no bad offset is found, so the expected flag is derived from
    // first_invalid and cannot disagree with it.
    for (const auto& c : cases) {
        EXPECT_EQ(unicode::first_invalid_utf8(c.text), c.first_invalid) << c.name;
        EXPECT_EQ(unicode::is_valid_utf8(c.text), c.first_invalid == ok) << c.name;
        EXPECT_EQ(unicode::to_valid_utf8(c.text), c.repaired) << c.name;
    }
}

TEST(Utf8, TrimTakesUnicodeWhiteSpaceOnly) {
    // U+00A0 before the x and U+3000 at the end go along with the ASCII white space, while the
    // space between the words stays.
    EXPECT_EQ(unicode::trim_white_space(" \t\r\n\xC2\xA0x y\xE3\x80\x80 "), "x y");
    EXPECT_EQ(unicode::trim_white_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx"); // zero-width space is not white space
    EXPECT_EQ(unicode::trim_white_space("\xA0x\xA0"), "\xA0x\xA0");         // a bad byte is not white space
    EXPECT_EQ(unicode::trim_white_space(" \n "), "");
}

TEST(DebugQuote, EscapesWhatCouldBreakALine) {
    EXPECT_EQ(debug_quote("/a \"b\"\\c"), R"("/a \"b\"\\c")");
    // The length of 8 is given because the text holds a zero byte, at which a plain C string would
    // end and drop the last two characters.
    EXPECT_EQ(debug_quote(std::string("x\xff\n\r\t\0\x1b\x7f", 8)), R"("x\xFF\n\r\t\0\u{1b}\u{7f}")");
    // Well-formed characters outside ASCII are kept as they are, not escaped.
    EXPECT_EQ(debug_quote("é — 日本"), "\"é — 日本\"");
}

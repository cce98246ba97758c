// Code-point level Unicode helpers over UTF-8 text (utf8proc underneath). Text from files, pages and
// models may hold invalid UTF-8; the decoder never fails and reports each bad byte as U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::unicode {

inline constexpr char32_t replacement_character = 0xFFFD;

// One decoded character: the code point and how many bytes of the input it took (1 for an invalid byte).
struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// Decodes the character starting at `offset` (which must be < text.size()).
Decoded decode_at(std::string_view text, std::size_t offset);

// Length of the well-formed UTF-8 sequence starting at `offset` (overlong forms, surrogates and values
// above U+10FFFF are not), or 0 when there is none.
std::size_t utf8_sequence_length(std::string_view text, std::size_t offset);
// Offset of the first byte that does not start a well-formed sequence, or npos when the text is UTF-8.
std::size_t first_invalid_utf8(std::string_view text);
inline bool is_valid_utf8(std::string_view text) {
    return first_invalid_utf8(text) == std::string_view::npos;
}

// The text with each byte that does not belong to a well-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// The first `count` characters of the text (an invalid byte counts as one), or all of it.
std::string_view first_characters(std::string_view text, std::size_t count);
// How many characters the text holds (an invalid byte counts as one).
std::size_t count_characters(std::string_view text);

// The text as code points, each invalid byte replaced by U+FFFD.
std::u32string to_code_points(std::string_view text);

void append_utf8(std::string& out, char32_t code_point);
std::string to_utf8(std::u32string_view code_points);

// The Unicode White_Space property (the 25 characters of PropList.txt).
bool is_white_space(char32_t c);

// The text without White_Space characters at either end (invalid bytes are not white space).
std::string_view trim_white_space(std::string_view text);
// Empty once trimmed of White_Space: what the writing features call a blank text.
inline bool is_blank(std::string_view text) {
    return trim_white_space(text).empty();
}

// General category classes.
bool is_punctuation(char32_t c);     // Pc, Pd, Ps, Pe, Pi, Pf, Po
bool is_nonspacing_mark(char32_t c); // Mn
bool is_control(char32_t c);         // Cc
// Cc, Cf, Cs, Co or Cn: characters that carry no visible text.
bool is_other(char32_t c);

// Canonical decomposition (NFD) of one character, appended to `out`.
void append_nfd(std::u32string& out, char32_t c);

// Simple lower-case mapping.
char32_t to_lower(char32_t c);
// The text with every character lower-cased by the simple mapping; invalid bytes become U+FFFD.
std::string to_lower(std::string_view text);
// The text with every character upper-cased by the simple mapping; invalid bytes become U+FFFD.
std::string to_upper(std::string_view text);

} // namespace velmora::unicode

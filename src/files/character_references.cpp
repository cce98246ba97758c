/*
 * Reads one reference at the head of a view and reports its character and byte length, which tells
 * the caller how far to advance. read_character_reference finds the closing semicolon, then gives
 * the body to number_value or to the entity table of libxml2.
 */
#include "files/character_references.hpp"

#include <algorithm>
#include <libxml/HTMLparser.h>
#include <string>

namespace velmora::files::exporter {

namespace {

// Longer than any name of the table, and than any number of a real character.
constexpr std::size_t max_reference_length = 12;

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// None means the digits are malformed and the text is no reference; U+FFFD means a well-formed
// number that names no character.
std::optional<char32_t> number_value(std::string_view digits, int base) {
    if (digits.empty())
        return std::nullopt;
    char32_t value = 0;
    for (char c : digits) {
        int digit = c >= '0' && c <= '9'                 ? c - '0'
                    : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                         : -1;
        if (digit < 0)
            return std::nullopt;
        // Stops growing once past the last code point, so a long number cannot wrap round to a
        // valid one; later digits are still checked.
        if (value <= 0x10FFFF)
            value = value * static_cast<char32_t>(base) + static_cast<char32_t>(digit);
    }
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return U'\uFFFD';
    return value;
}

} // namespace

std::optional<CharacterReference> read_character_reference(std::string_view text) {
    if (!text.starts_with('&'))
        return std::nullopt;
    auto semicolon = text.find(';', 1);
    // The semicolon's index is at most 12, which leaves 11 bytes for the body.
    if (semicolon == std::string_view::npos || semicolon > max_reference_length)
        return std::nullopt;
    auto body = text.substr(1, semicolon - 1);
    std::optional<char32_t> value;
    if (body.starts_with('#')) {
        bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
        value = number_value(body.substr(hex ? 2 : 1), hex ? 16 : 10);
    } else if (!body.empty() && std::all_of(body.begin(), body.end(), is_ascii_alnum)) {
        // Handled here because HTML 4 does not define this name.
        if (body == "apos") {
            value = U'\'';
        } else {
            // The lookup needs a null-terminated string, which a view into the text is not.
            std::string name(body);
            if (const auto* entity = htmlEntityLookup(reinterpret_cast<const xmlChar*>(name.c_str())))
                value = static_cast<char32_t>(entity->value);
        }
    }
    if (!value)
        return std::nullopt;
    return CharacterReference{*value, semicolon + 1};
}

} // namespace velmora::files::exporter

// HTML character references ("&amp;", "&#233;", "&#xE9;") read one at a time, for the text forms of
// chapter HTML that leave HTML behind and must show the characters themselves.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace velmora::files::exporter {

struct CharacterReference {
    char32_t code_point;
    std::size_t length; // bytes of the reference, "&" and ";" included
};

// The reference at the start of `text`, closed by ";": a name of HTML 4 (which the editor and the
// sanitiser write, "&nbsp;" among them) or "&apos;", or a decimal or hexadecimal number. A number that
// names no character (zero, a surrogate, past U+10FFFF) reads as U+FFFD. None when the text starts no
// reference: the "&" is then text.
std::optional<CharacterReference> read_character_reference(std::string_view text);

} // namespace velmora::files::exporter

/*
 * Builds the quoted form by walking the text one UTF-8 sequence at a time, escaping some
 * characters and copying the rest byte for byte.
 */
#include "common/debug_quote.hpp"

#include "common/unicode.hpp"

#include <fmt/format.h>

namespace velmora {

std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    std::size_t offset = 0;
    while (offset < text.size()) {
        std::size_t length = unicode::utf8_sequence_length(text, offset);
        // A length of 0 marks a malformed byte. Only that byte is escaped and the walk resumes at
        // the next, so FF between two letters becomes \xFF and both letters survive.
        if (length == 0) {
            out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[offset]));
            ++offset;
            continue;
        }
        char32_t c = unicode::decode_at(text, offset).code_point;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (c < 0x20 || c == 0x7F)
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
            else
                out.append(text.substr(offset, length));
        }
        offset += length;
    }
    return out + "\"";
}

} // namespace velmora

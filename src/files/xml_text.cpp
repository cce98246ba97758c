/*
 * Copies text into XML output one UTF-8 sequence at a time: ASCII bytes go through a switch that
 * escapes or drops some of them, and longer sequences are decoded so that forbidden characters and
 * broken bytes can be told apart.
 */
#include "files/xml_text.hpp"

#include "common/unicode.hpp"

namespace velmora::files {

void append_xml_escaped(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size());
    std::size_t offset = 0;
    while (offset < text.size()) {
        auto byte = static_cast<unsigned char>(text[offset]);
        if (byte < 0x80) {
            switch (byte) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                // 0x7F passes this test, since XML 1.0 allows it.
                if (byte >= 0x20 || byte == '\t' || byte == '\n' || byte == '\r')
                    out += static_cast<char>(byte);
            }
            ++offset;
            continue;
        }
        auto decoded = unicode::decode_at(text, offset);
        // Both are valid UTF-8, so only the decoded value reveals them; the offset still moves
        // past them.
        if (decoded.code_point != 0xFFFE && decoded.code_point != 0xFFFF) {
            if (unicode::utf8_sequence_length(text, offset) == 0)
                unicode::append_utf8(out, unicode::replacement_character);
            else
                out.append(text.substr(offset, decoded.length));
        }
        offset += decoded.length;
    }
}

} // namespace velmora::files

// Text written into the XML parts of the exported packages (EPUB, DOCX). Chapter text comes from
// the editor, imports and old databases, so it may hold characters XML 1.0 forbids or bytes that are
// not UTF-8; a strict reader refuses the whole file over one of them.
#pragma once

#include <string>
#include <string_view>

namespace velmora::files {

// Appends the text with & < > " escaped (safe in element content and in double-quoted attribute
// values), each byte that is not UTF-8 as U+FFFD, and the characters XML 1.0 does not allow (controls
// other than tab, line feed and carriage return; U+FFFE, U+FFFF) left out.
void append_xml_escaped(std::string& out, std::string_view text);

inline std::string xml_escaped(std::string_view text) {
    std::string out;
    append_xml_escaped(out, text);
    return out;
}

} // namespace velmora::files

// The body lines of a chapter for the PDF and DOCX exports: its plain text cut at every line feed,
// each piece trimmed of white space, empty pieces left out. Each line keeps the emphasis of its text
// (italic, bold, underline, strike-through) as runs, so thoughts, titles and foreign words set in
// italics stay so in the document.
//
// The lines are those of html_to_plaintext_preserve_formatting: paragraphs and line breaks ("<p>",
// "</p>", "<br>", "<br/>", "<br />" exactly) end lines, every other tag goes, and the same six
// entities are decoded once each. Emphasis comes from the start and end tags of em/i, strong/b, u and
// s/strike/del in any letter case and with any attributes; an end tag without its start is ignored.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora::files::exporter {

struct Emphasis {
    bool italic = false;
    bool bold = false;
    bool underline = false;
    bool strike = false;
    bool operator==(const Emphasis&) const = default;
};

// A stretch of a line in one emphasis; never empty.
struct TextRun {
    std::string text;
    Emphasis emphasis;
    bool operator==(const TextRun&) const = default;
};

// The runs of one line, next to each other; adjacent runs differ in emphasis.
using StyledLine = std::vector<TextRun>;

// No content gives no lines.
std::vector<StyledLine> chapter_lines(const std::optional<std::string>& content_html);

} // namespace velmora::files::exporter

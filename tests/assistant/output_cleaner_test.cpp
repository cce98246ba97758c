/*
 * Runs a table of model replies through clean_ai_output and compares the exact text left after
 * whitespace, enclosing quotes, introductory phrases and short headings are removed.
 */
#include "assistant/output_cleaner.hpp"

#include <gtest/gtest.h>

namespace velmora::assistant {
namespace {

// One row of the table; the name is printed when the row fails, since all rows share a single
// check.
struct CleanCase {
    const char* name;
    std::string reply;
    std::string expected;
};

TEST(CleanAiOutput, Cases) {
    // These two sit on either side of the heading limit, colon included: 48 + 1 = 49 bytes is
    // dropped, 49 + 1 = 50 bytes is kept.
    const std::string heading_49 = std::string(48, 'h') + ":";
    const std::string heading_50 = std::string(49, 'h') + ":";
    // Several rows fix the order of steps. Trimming comes before the quotes are removed, so the
    // spaces inside "\" padded \"" survive, and a lone quote stays because it has no partner.
    const CleanCase cases[] = {
        {"plain text is trimmed", "  \n The rain fell.\n\n", "The rain fell."},
        {"double quotes dropped", "\"The rain fell.\"", "The rain fell."},
        {"single quotes dropped", "'The rain fell.'", "The rain fell."},
        {"quotes dropped once, not trimmed again", "\" padded \"", " padded "},
        {"one quote character stays", "\"", "\""},
        {"mixed quotes stay", "\"The rain fell.'", "\"The rain fell.'"},
        {"typographic quotes stay", "\u201cRain.\u201d", "\u201cRain.\u201d"},
        {"phrase with colon on its own line", "Here is the continuation:\nThe rain fell.\nIt stopped.",
         "The rain fell.\nIt stopped."},
        {"phrase with colon, one line", "Sure, here is your scene: The rain fell.", "The rain fell."},
        {"phrase mid-story cuts to the next line break", "She said. Here is the story of it.\nThe rain fell.",
         "The rain fell."},
        {"phrase without break or colon stays", "Here is the story, more or less.", "Here is the story, more or less."},
        {"each phrase in order", "Here is the rewritten text:\nHere's the text:\nThe rain fell.", "The rain fell."},
        {"phrases are case-sensitive", "here is the story.\nThe rain fell.", "here is the story.\nThe rain fell."},
        {"heading of 49 bytes dropped", heading_49 + "\nThe rain fell.", "The rain fell."},
        {"heading of 50 bytes kept", heading_50 + "\nThe rain fell.", heading_50 + "\nThe rain fell."},
        {"heading alone leaves nothing", "Chapter Two:", ""},
        {"CRLF heading dropped, later breaks become LF", "Chapter Two:\r\nThe rain.\r\nIt fell.",
         "The rain.\nIt fell."},
        {"empty reply", "", ""},
        {"braces and backslashes are data", "{} \\n {0}", "{} \\n {0}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clean_ai_output(c.reply), c.expected) << c.name;
}

} // namespace
} // namespace velmora::assistant

/*
 * Table-driven checks of two exporter helpers: chapter_lines turns chapter HTML into lines of
 * styled runs, and language_tag maps whatever a book stores as its language to a tag. Each row
 * pairs an input with the exact value expected, so another behaviour is covered by adding a row.
 * The helpers are called directly, with no command, database or file in between.
 */
#include "files/chapter_lines.hpp"
#include "files/language_tag.hpp"

#include <gtest/gtest.h>

using namespace velmora::files::exporter;

namespace {

constexpr Emphasis plain{};
constexpr Emphasis italic{.italic = true};
constexpr Emphasis bold{.bold = true};
constexpr Emphasis bold_italic{.italic = true, .bold = true};
constexpr Emphasis underline{.underline = true};
constexpr Emphasis strike{.strike = true};

TEST(ChapterLines, KeepTheLinesOfPlainTextWithTheirEmphasis) {
    struct Case {
        const char* name;
        const char* html;
        // One inner list per line, holding its runs. Text of equal emphasis on a line is one run:
        // `x<embed>y<iframe>z` gives the single run "xyz".
        std::vector<StyledLine> lines;
    };
    const std::vector<Case> cases = {
        {"paragraphs_and_breaks_trimmed",
         "<p>  one  </p><p> </p>two<br>three",
         {{{"one", plain}}, {{"two", plain}}, {{"three", plain}}}},
        {"every_emphasis",
         "<p>She <em>thought</em> <strong>so</strong>, <b><i>both</i></b> <u>under</u> <s>gone</s> <del>x</del></p>",
         {{{"She ", plain},
           {"thought", italic},
           {" ", plain},
           {"so", bold},
           {", ", plain},
           {"both", bold_italic},
           {" ", plain},
           {"under", underline},
           {" ", plain},
           {"gone", strike},
           {" ", plain},
           {"x", strike}}}},
        // Emphasis runs on across a line break and ends at its end tag, whatever the case or attributes.
        {"emphasis_across_lines", "<EM class=\"x\">a<br>b</Em>c", {{{"a", italic}}, {{"b", italic}, {"c", plain}}}},
        {"trim_cuts_into_runs",
         "<p><em> lead</em> mid <b>tail </b></p>",
         {{{"lead", italic}, {" mid ", plain}, {"tail", bold}}}},
        {"stray_end_tag_and_lookalikes", "</i>x<embed>y<iframe>z<s>", {{{"xyz", plain}}}},
        {"entities_decoded_once",
         "<p>&amp;lt; &lt;b&gt; &nbsp;&quot;&#39;&eacute;</p>",
         {{{"&lt; <b>  \"'&eacute;", plain}}}},
        {"white_space_only", "<p> \u00a0</p><br>", {}},
        {"unclosed_angle_is_text", "a <i>b</i> <c", {{{"a ", plain}, {"b", italic}, {" <c", plain}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chapter_lines(std::string(c.html)), c.lines);
    }
    // Absent content gives no lines, the same result as the white_space_only row.
    EXPECT_TRUE(chapter_lines(std::nullopt).empty());
}

TEST(LanguageTag, NamesAndTagsOfTheBooksLanguage) {
    // Stored language on the left, expected tag on the right. Case and surrounding space do not
    // matter for names, tags get their usual casing and hyphens (PT_BR gives pt-BR), and absent,
    // unknown or malformed input such as "de-" falls back to en.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, "en"}, {"", "en"},
        {"English", "en"},    {" german ", "de"},
        {"Deutsch", "de"},    {"Japanese", "ja"},
        {"日本語", "ja"},     {"ESPAÑOL", "es"},
        {"Français", "fr"},   {"Português (Brasil)", "pt-BR"},
        {"Portuguese", "pt"}, {"Italian", "it"},
        {"de", "de"},         {"pt-br", "pt-BR"},
        {"PT_BR", "pt-BR"},   {"zh-hant-tw", "zh-Hant-TW"},
        {"es-419", "es-419"}, {"Klingon", "en"},
        {"d", "en"},          {"de-", "en"},
        {"en-US-x", "en"},    {"<en>", "en"},
    };
    for (const auto& [language, tag] : cases)
        EXPECT_EQ(language_tag(language), tag) << language.value_or("(none)");
}

} // namespace

/*
 * Checks two ways of turning HTML into text: extract_article, which returns a title with the main
 * text or else an error, and html_to_text, which lays out a whole page as wrapped lines. The
 * inputs are mostly small bodies that page() puts into a full document, built around two prose
 * sentences that count as readable text. A table drives the extraction cases, while titles, very
 * deep nesting and wrapping have tests of their own. The tests share nothing but constants and
 * helpers, so their order does not matter.
 */
#include "research/article_extractor.hpp"
#include "research/html_to_text.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace velmora;
using research::extract_article;
using research::html_to_text;

namespace {

// Either sentence must stay long enough to be extracted alone: several cases hold just this one
// and expect success.
const std::string prose_a = "Mara came by boat in the grey morning, and the keeper lit the lamp for her.";
const std::string prose_b = "The tower stood on the rocks for a hundred years, and nobody knew who built it.";

// The head argument replaces the whole default, so passing "" gives a page without a title
// element, not one with an empty title.
std::string page(const std::string& body, const std::string& head = "<title>The Keeper</title>") {
    return "<!DOCTYPE html><html><head>" + head + "</head><body>" + body + "</body></html>";
}

struct ExtractCase {
    const char* name;
    std::string html;
    std::string text; // empty: extraction fails
};

} // namespace

// What the extractor keeps of typical pages, and what it leaves out.
TEST(ArticleExtractor, KeepsTheMainTextOfAPage) {
    // The sidebar, comment and footer paragraphs are long and have commas on purpose, so length
    // alone cannot be what drops them. In the failing case both blocks have 10 characters, well
    // under 25.
    const std::vector<ExtractCase> cases = {
        {"frame around an article",
         page("<header><h1>Site</h1><nav><a href='/'>Home</a><a href='/b'>Blog</a></nav></header>"
              "<div class='sidebar'><p>Sidebar words that are long enough to be a block, with, commas.</p></div>"
              "<article><h2>Arrival</h2><p>" +
              prose_a + "</p><p>" + prose_b +
              "</p></article>"
              "<div id='comments'><p>Great piece, thanks, I agree with every word of it, really.</p></div>"
              "<footer><p>Copyright and other words of the footer, long enough to count.</p></footer>"),
         "Arrival\n\n" + prose_a + "\n\n" + prose_b},
        {"text straight in the body", page(prose_a), prose_a},
        {"scripts, styles and hidden elements",
         page("<div class='content'><p>" + prose_a +
              "<script>var hidden = 'script words';</script></p>"
              "<style>p { color: red }</style><p hidden>hidden attribute words here</p>"
              "<p style='DISPLAY: none'>display none words here</p><p aria-hidden='true'>aria words</p>"
              "<noscript>Please enable scripts</noscript><p>" +
              prose_b + "</p></div>"),
         prose_a + "\n\n" + prose_b},
        {"prose wins over a list of links",
         page("<div><a href='/1'>First link with a long title here</a><br><a href='/2'>Second link, also long, "
              "and with commas, many, many</a><br><a href='/3'>Third link with a long title</a></div>"
              "<div><p>" +
              prose_a + "</p></div>"),
         prose_a},
        {"sibling paragraphs of the story join it",
         page("<div class='story'><p>" + prose_a + "</p></div><p>" + prose_b + " And the sea was calm that day.</p>"),
         prose_a + "\n\n" + prose_b + " And the sea was calm that day."},
        {"inline markup, line breaks, list items and table cells",
         page("<div><p>Mara came by b<b>oa</b>t,<br>  and   the keeper lit the lamp for her.</p>"
              "<ul><li>first item of the list</li><li>second item</li></ul>"
              "<table><tr><td>cell one</td><td>cell two of the row, a longer one</td></tr></table></div>"),
         "Mara came by boat,\nand the keeper lit the lamp for her.\n\nfirst item of the list\nsecond item\n\n"
         "cell one cell two of the row, a longer one"},
        {"preformatted text keeps its lines",
         page("<article><p>" + prose_a + "</p><pre>\n  let x = 1;\n  let y = 2;\n</pre></article>"),
         prose_a + "\n\n  let x = 1;\n  let y = 2;"},
        {"no block of 25 characters", page("<p>Too short.</p><div>Also short</div>"), ""},
        {"an empty page", "", ""},
        {"only a menu", page("<nav><p>" + prose_a + "</p></nav>"), ""},
    };
    for (const auto& c : cases) {
        auto article = extract_article(c.html);
        if (c.text.empty()) {
            ASSERT_FALSE(article) << c.name;
            EXPECT_EQ(article.error().message, "No block of readable text found in the page") << c.name;
        } else {
            // The streamed message is evaluated only when the assertion fails, so error() is not
            // read on a successful result.
            ASSERT_TRUE(article) << c.name << ": " << article.error().message;
            EXPECT_EQ(article->text, c.text) << c.name;
        }
    }
}

// The heading holds runs of spaces and a newline, so the expected title also shows that white
// space is collapsed and trimmed. A title of nothing but white space counts as missing, and a page
// with neither title nor heading still succeeds with an empty title.
TEST(ArticleExtractor, TitleIsThePagesTitleElseItsFirstHeading) {
    const std::string body = "<h1> The   Keeper's\nTower </h1><p>" + prose_a + "</p>";
    EXPECT_EQ(extract_article(page(body, "<title>\n  A  Title </title>"))->title, "A Title");
    EXPECT_EQ(extract_article(page(body, "<title> </title>"))->title, "The Keeper's Tower");
    EXPECT_EQ(extract_article(page(body, ""))->title, "The Keeper's Tower");
    EXPECT_EQ(extract_article(page("<p>" + prose_a + "</p>", ""))->title, "");
}

TEST(ArticleExtractor, DeeplyNestedPagesAreWalkedWithoutRecursion) {
    std::string deep;
    // Two elements a round and none closed make 200,000 open levels above the text. A walk that
    // took a call frame for each level would risk exhausting the stack.
    for (int i = 0; i < 100000; ++i)
        deep += "<div><span>";
    deep += prose_a;
    auto article = extract_article(page(deep));
    ASSERT_TRUE(article) << article.error().message;
    EXPECT_EQ(article->text, prose_a);
    EXPECT_EQ(html_to_text(page(deep)), prose_a);
}

namespace {

// Comparing words instead of raw text lets the test check that nothing is lost or reordered,
// wherever the lines were broken.
std::vector<std::string> words_of(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

} // namespace

TEST(HtmlToText, LaysTheWholePageOutWrappedAt100Columns) {
    std::string paragraph;
    for (int i = 0; i < 60; ++i)
        paragraph += "wörd" + std::to_string(i) + " ";
    // At 130 characters this word cannot fit in 100 columns, so it must stand whole on a line of
    // its own.
    std::string long_word(130, 'x');
    std::string html =
        page("<nav><a href='/'>Home</a> <a href='/b'>Blog</a></nav><script>no()</script><p>" + paragraph + long_word +
             " end</p><ul><li>one</li><li>two</li></ul><pre>a  b\n c</pre>"
             "<footer>Footer</footer>");
    auto text = html_to_text(html);
    // The script's code and the page's title are absent from the expected words, while the menu
    // and footer, which extract_article drops, are kept.
    EXPECT_EQ(words_of(text), words_of("Home Blog " + paragraph + long_word + " end one two a b c Footer"));
    std::istringstream lines(text);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);)
        all.push_back(line);
    for (const auto& line : all) {
        std::size_t columns = 0;
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted: "wörd0" is 6
        // bytes but 5 columns.
        for (char c : line)
            columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        if (line != long_word)
            EXPECT_LE(columns, 100u) << line;
    }
    // Filled greedily, counted in characters: 10 words of 5 and 5 of 6 with their spaces make 94, and a
    // sixth word of 6 would make 101.
    std::string first_line;
    for (int i = 0; i < 15; ++i)
        first_line += (i ? " wörd" : "wörd") + std::to_string(i);
    // Index 2 because the menu line and a blank line come first. The line is 94 columns but 109
    // bytes, so wrapping by bytes would break it earlier and fail here.
    EXPECT_EQ(all[2], first_line);
    EXPECT_NE(std::find(all.begin(), all.end(), long_word), all.end());
    // List items are one newline apart and blocks are separated by a blank line, while the
    // preformatted text keeps its double space and its indent.
    EXPECT_TRUE(text.find("one\ntwo\n\na  b\n c\n\nFooter") != std::string::npos) << text;
    EXPECT_EQ(html_to_text(""), "");
}

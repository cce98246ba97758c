#include "common/text.hpp"

#include <gtest/gtest.h>

using velmora::text::strip_tags;
using velmora::text::words_text;

TEST(StripTags, RemovesEveryTagAndDecodesNothing) {
    struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {"<p>Hello <b>world</b></p>", "Hello world"},
        {"<p>a</p><p>b</p>", "ab"},
        {"Tom &amp; Jerry&nbsp;", "Tom &amp; Jerry&nbsp;"},
        {"a < b", "a < b"},          // no closing ">": not a tag
        {"x <y> z < w", "x  z < w"}, // the last "<" has no ">" after it
        {"1 > 0", "1 > 0"},
        {"<a title=\"<b>\">t</a>", "\">t"}, // the pattern ends at the first ">"
        {"<>", ""},
        {"", ""},
        {"<p>\n</p>", "\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(strip_tags(c.input), c.expected) << c.input;
}

// The text the index splits: block boundaries and line breaks are white space, inline tags leave none.
TEST(WordsText, BlockTagsBecomeSpacesAndInlineTagsVanish) {
    struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {"<p>one</p><p>two</p>", "one two"},
        {"<p>end.</p><p>Start</p>", "end. Start"},
        {"<p><em>x</em>, <strong>b</strong>old</p>", "x, bold"},
        {"a<br>b<br/>c<BR />d", "a b c d"},
        {"<h2>T</h2><ul><li>i</li></ul><blockquote>q</blockquote><pre>c</pre>", "T i q c"},
        {"<table><tr><td>a</td><td>b</td></tr></table>", "a b"},
        {"a<param>b<pre-x>c<figcaptions>d", "abcd"}, // names that only start like a block's
        {"<p>one\n</p><p> two</p>", "one\n two"},    // white space already there is kept, none added
        {"Tom &amp; Jerry&nbsp;", "Tom &amp; Jerry&nbsp;"},
        {"x<p> z < w", "x z < w"}, // the last "<" has no ">" after it
        {"<>", ""},
        {"</>", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(words_text(c.input), c.expected) << c.input;
}

#include "common/text.hpp"

#include <gtest/gtest.h>

using velmora::text::strip_tags;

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

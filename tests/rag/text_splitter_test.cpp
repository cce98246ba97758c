/*
 * Checks where TextSplitter cuts a text and how far each chunk reaches back into the one before. A
 * table gives the expected chunks as character ranges, which the loop turns into strings and
 * compares with split_text. The remaining tests cover empty text, characters of several bytes,
 * invalid bytes and a size of zero.
 */
#include "rag/text_splitter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using velmora::rag::TextSplitter;

namespace {

// A text of `n` letters with no sentence end and no white space.
std::string letters(std::size_t n) {
    // The running alphabet makes a cut that is one place off give different text.
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(static_cast<char>('a' + i % 26));
    return out;
}

std::string with(std::string text, std::size_t pos, char c) {
    // One character replaces another, so the length and the positions after it stay the same.
    text.replace(pos, 1, 1, c);
    return text;
}

struct Span {
    std::size_t from;
    std::size_t to; // exclusive
};

struct Case {
    const char* name;
    std::string text;
    std::vector<Span> expected;
    std::size_t size = 2000;
    std::size_t overlap = 200;
};

} // namespace

TEST(TextSplitter, CutsAtTheEarliestBoundaryOfTheWindow) {
    std::string spaced = letters(2500);
    for (std::size_t pos : {1904u, 1950u, 2300u})
        spaced[pos] = ' ';
    std::string two_stops = with(with(letters(2500), 1950, '.'), 1990, '.');
    // White space earlier in the window loses to a sentence end later in it.
    std::string stop_beats_space = with(with(letters(2500), 1905, ' '), 1990, '!');

    // A cut falls after a sentence end but before white space, and the next chunk starts the
    // overlap before it: a stop at 1950 cuts at 1951, and 1951 - 200 = 1751. A newline counts as a
    // sentence end. In "size 1" the overlap exceeds the size, and the next chunk starts at the cut
    // instead.
    const std::vector<Case> cases = {
        {"exact size", letters(2000), {{0, 2000}}},
        {"shorter", "Short text.", {{0, 11}}},
        {"no boundary", letters(2500), {{0, 2000}, {1800, 2500}}},
        {"one past the size", letters(2001), {{0, 2000}, {1800, 2001}}},
        {"white space", spaced, {{0, 1904}, {1704, 2500}}},
        {"two sentence ends", two_stops, {{0, 1951}, {1751, 2500}}},
        {"sentence end beats white space", stop_beats_space, {{0, 1991}, {1791, 2500}}},
        {"stop one past the nominal end", with(letters(3000), 2000, '.'), {{0, 2001}, {1801, 3000}}},
        {"text ending in a stop", with(letters(2001), 2000, '.'), {{0, 2001}, {1801, 2001}}},
        {"text ending in a stop, no overlap", with(letters(2001), 2000, '.'), {{0, 2001}}, 2000, 0},
        {"stop just outside the window", with(with(letters(2500), 1900, '.'), 1950, ' '), {{0, 1950}, {1750, 2500}}},
        {"carriage return is white space",
         with(with(letters(2500), 1910, '\r'), 1960, '\n'),
         {{0, 1961}, {1761, 2500}}},
        {"size 1", "abc", {{0, 1}, {1, 2}, {2, 3}}, 1, 5},
        {"size 150 window",
         with(with(letters(400), 75, '.'), 76, '.'),
         {{0, 77}, {67, 217}, {207, 357}, {347, 400}},
         150,
         10},
        {"size 3 looks only past the end", with(with(letters(7), 2, '.'), 3, '.'), {{0, 4}, {3, 6}, {5, 7}}, 3, 1},
    };
    for (const auto& c : cases) {
        TextSplitter splitter{c.size, c.overlap};
        std::vector<std::string> expected;
        for (auto span : c.expected)
            expected.push_back(c.text.substr(span.from, span.to - span.from));
        EXPECT_EQ(splitter.split_text(c.text), expected) << c.name;
    }
}

TEST(TextSplitter, EmptyTextGivesNoChunk) {
    EXPECT_TRUE(TextSplitter{}.split_text("").empty());
}

TEST(TextSplitter, CountsCharactersNotBytes) {
    std::string accented;
    for (int i = 0; i < 2500; ++i)
        accented += "\xC3\xA9"; // U+00E9
    auto chunks = TextSplitter{2000, 200}.split_text(accented);
    ASSERT_EQ(chunks.size(), 2u);
    // 2000 characters of two bytes each make 4000 bytes; the second chunk starts at character
    // 1800, byte 3600.
    EXPECT_EQ(chunks[0], accented.substr(0, 4000));
    EXPECT_EQ(chunks[1], accented.substr(3600));

    // Non-breaking and ideographic spaces are white space; the cut falls before them.
    std::string text = letters(1950) + "\xE3\x80\x80" + letters(100);
    chunks = TextSplitter{2000, 0}.split_text(text);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0], letters(1950));
}

TEST(TextSplitter, InvalidBytesCountAsCharactersAndAreKept) {
    // The literal is split because "cd" would otherwise be read as more hex digits of the escape.
    std::string text = std::string("ab\xFF\xFE") + "cd";
    auto chunks = TextSplitter{3, 0}.split_text(text);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0] + chunks[1], text);
}

TEST(TextSplitter, ZeroSizeStillAdvances) {
    // A size of zero behaves like one, so the loop cannot stand still.
    auto chunks = TextSplitter{0, 0}.split_text("xyz");
    EXPECT_EQ(chunks, (std::vector<std::string>{"x", "y", "z"}));
}

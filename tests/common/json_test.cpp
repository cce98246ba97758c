/*
 * Tests the JSON writer and the pull reader, along with the UUID helpers. The reader is driven as
 * its callers drive it: open an object, take a key, then read or skip exactly one value before
 * asking for the next key. Much of the checking is on the exact error text and position, since
 * these reach callers as messages. Byte arrays and very deep nesting get cases of their own
 * because they have separate handling or limits.
 */
#include "common/json.hpp"
#include "common/uuid.hpp"

#include <gtest/gtest.h>

using namespace velmora;

TEST(JsonWrite, EscapesOnlyWhatJsonRequires) {
    EXPECT_EQ(json::quote("a\"b\\c\nd"), R"("a\"b\\c\nd")");
    EXPECT_EQ(json::quote(std::string("\b\t\f\r\x01\x1f", 6)), R"("\b\t\f\r\u0001\u001f")");
    // Slash, DEL and text beyond ASCII pass through unchanged.
    EXPECT_EQ(json::quote("/ \x7f é — 日本"), "\"/ \x7f é — 日本\"");
}

TEST(JsonRead, StringsUnescapeAndReportPositions) {
    json::Reader r(R"("\u00e9\ud83d\ude00\/")");
    auto s = r.read_string();
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, "é😀/");

    json::Reader bad("{\n  \"a\": tru }");
    ASSERT_TRUE(bad.begin_object("map"));
    auto key = bad.next_key();
    ASSERT_TRUE(key);
    auto skipped = bad.skip_value();
    ASSERT_FALSE(skipped);
    // Lines and columns count from 1, so column 8 of the second line is the `t` where the bad
    // literal begins.
    EXPECT_NE(skipped.error().message.find("line 2 column 8"), std::string::npos) << skipped.error().message;
}

TEST(JsonRead, IntegersAreStrict) {
    struct Case {
        const char* text;
        bool ok;
        const char* fragment;
    };
    // Both ends of the i32 range are accepted and one past the top is refused. A fraction or an
    // exponent is refused by its form, even where the value is whole, as with 2.0 and 2e1.
    const Case cases[] = {
        {"2", true, ""},
        {"-2147483648", true, ""},
        {"2147483647", true, ""},
        {"2147483648", false, "invalid value: integer `2147483648`, expected i32"},
        {"2.0", false, "invalid type: floating point `2.0`"},
        {"2e1", false, "invalid type: floating point"},
        {"\"2\"", false, "invalid type: string \"2\""},
        {"null", false, "invalid type: null"},
    };
    for (auto& c : cases) {
        json::Reader r(c.text);
        auto v = json::read_i32(r);
        EXPECT_EQ(bool(v), c.ok) << c.text;
        if (!v) {
            EXPECT_NE(v.error().message.find(c.fragment), std::string::npos) << v.error().message;
        }
    }
}

// Byte arrays as records carry them: the writer's text is exactly what a plain to_chars loop writes,
// and reads back through the compact road; other forms take the general road with their positions.
TEST(JsonBytes, WrittenCompactlyAndReadEitherWay) {
    std::vector<std::uint8_t> every;
    std::string expected = "[";
    // Every byte value appears three times, so numbers of one, two and three digits all occur, as
    // do the steps from 255 back to 0.
    for (int round = 0; round < 3; ++round)
        for (int value = 0; value < 256; ++value) {
            expected += (every.empty() ? "" : ",") + std::to_string(value);
            every.push_back(static_cast<std::uint8_t>(value));
        }
    expected += "]";
    std::string written;
    json::write_value(written, std::optional<std::vector<std::uint8_t>>(every));
    EXPECT_EQ(written, expected);
    // After other text, as in a record, into a string that must grow, but to less than double.
    std::string record(4000, 'x');
    record.shrink_to_fit();
    // The array's text is 2743 characters, so the record ends at 6743: past a capacity of 4000 but
    // below its double. The assertion stops the test if the sizes no longer fit that situation.
    ASSERT_LT(record.size() + expected.size(), 2 * record.capacity());
    json::write_value(record, std::optional<std::vector<std::uint8_t>>(every));
    EXPECT_EQ(record, std::string(4000, 'x') + expected);
    json::Reader back(written);
    // The outer result tells whether reading worked and the optional inside it whether there was a
    // value; value() unwraps the second.
    EXPECT_EQ(json::read_optional_bytes(back)->value(), every);
    EXPECT_TRUE(back.finish());

    struct Case {
        const char* text;
        const char* error; // empty when the text reads as [1, 2]
    };
    // Columns point at the offending character. In `[1,01]` the 0 is already a complete number, so
    // the error falls on the 1 in column 5. In `[1,2,]` it falls on the closing bracket in column
    // 6.
    const Case cases[] = {
        {"[1,2]", ""},
        {" [ 1 ,\n2 ] ", ""},
        {"[1,256]", "invalid value: integer `256`, expected u8 at line 1 column 4"},
        {"[1,01]", "expected `,` or `]` at line 1 column 5"},
        {"[1,2,]", "trailing comma at line 1 column 6"},
        {"[1,-2]", "invalid value: integer `-2`, expected u8 at line 1 column 4"},
        {"\"AQI=\"", "invalid type: string \"AQI=\", expected a sequence of bytes at line 1 column 1"},
    };
    for (const auto& c : cases) {
        json::Reader r(c.text);
        auto read = json::read_optional_bytes(r);
        if (*c.error == '\0') {
            ASSERT_TRUE(read) << c.text << ": " << read.error().message;
            EXPECT_EQ(read->value(), (std::vector<std::uint8_t>{1, 2})) << c.text;
        } else {
            ASSERT_FALSE(read) << c.text;
            EXPECT_EQ(read.error().message, c.error) << c.text;
        }
    }
}

TEST(JsonRead, SkipsNestedValues) {
    json::Reader r(R"({"x": {"y": [1, 2.5e3, "z", null, true, false, {}]}, "k": 1})");
    ASSERT_TRUE(r.begin_object("map"));
    auto key = r.next_key();
    ASSERT_TRUE(key && *key && **key == "x");
    // The skip has to consume the whole nested object and nothing after it, or the next key would
    // not be `k`.
    ASSERT_TRUE(r.skip_value());
    key = r.next_key();
    ASSERT_TRUE(key && *key && **key == "k");
    ASSERT_TRUE(r.skip_value());
    key = r.next_key();
    // A successful result holding no key marks the end of the object, which is different from a
    // failed read.
    ASSERT_TRUE(key && !*key);
    EXPECT_TRUE(r.finish());
}

// Nesting is refused past json::max_depth with an ordinary error instead of costing a stack frame per
// level: 48,000 levels used to overflow the stack of whatever skipped or printed the value.
TEST(JsonRead, NestingStopsAtTheLimit) {
    // Builds empty arrays inside each other: a depth of 3 gives `[[[]]]`.
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    struct Case {
        std::size_t depth;
        bool ok;
    };
    // The limit itself is still accepted. Skipping and parsing are both checked, as each has to
    // stop at the same level.
    for (auto [depth, ok] : {Case{json::max_depth, true}, Case{json::max_depth + 1, false}, Case{48000, false}}) {
        auto text = nested(depth);
        json::Reader reader(text);
        auto skipped = reader.skip_value();
        EXPECT_EQ(bool(skipped), ok) << depth;
        auto parsed = json::parse(text);
        EXPECT_EQ(bool(parsed), ok) << depth;
        if (!ok) {
            // Each opening bracket takes one column, so the first one too deep is in column
            // max_depth + 1. The 48000 case reports the same place, which shows that reading
            // stopped there.
            auto column = "column " + std::to_string(json::max_depth + 1);
            EXPECT_EQ(skipped.error().message, "recursion limit exceeded at line 1 " + column);
            EXPECT_EQ(parsed.error().message, "recursion limit exceeded at line 1 " + column);
        }
    }
    // Brackets inside strings are text, not nesting.
    auto quoted = "[\"" + std::string(1000, '[') + "\\\"\"]";
    // The escaped quote after the brackets must not end the string early either.
    EXPECT_TRUE(json::parse(quoted)) << quoted;
    EXPECT_TRUE(json::Reader(quoted).skip_value());
}

TEST(Uuid, VersionFourLowerCase) {
    auto id = new_uuid_v4();
    EXPECT_EQ(id.size(), 36u);
    // Position 14 holds the version digit and position 19 the variant, whose two top bits are 10,
    // which leaves 8, 9, a and b.
    EXPECT_EQ(id[14], '4');
    EXPECT_TRUE(id[19] == '8' || id[19] == '9' || id[19] == 'a' || id[19] == 'b');
    EXPECT_TRUE(is_valid_uuid(id));
    // Two calls in a row must give different ids.
    EXPECT_NE(id, new_uuid_v4());
}

TEST(Uuid, TheFormsAnIdMayTake) {
    struct Case {
        const char* text;
        bool valid;
    };
    // Four forms pass: hyphenated, 32 bare digits, hyphenated in braces, and hyphenated after
    // `urn:uuid:`. Hex digits may be in either case, but the prefix must be lower case. Hyphens
    // must stand in their usual places, braces must be paired and do not go with bare digits, and
    // surrounding spaces are not trimmed.
    const Case cases[] = {
        {"123e4567-e89b-12d3-a456-426614174000", true},
        {"123E4567-E89B-12D3-A456-426614174000", true},
        {"123e4567e89b12d3a456426614174000", true},
        {"{123e4567-e89b-12d3-a456-426614174000}", true},
        {"urn:uuid:123e4567-e89b-12d3-a456-426614174000", true},
        {"not-a-uuid", false},
        {"", false},
        {"123e4567-e89b-12d3-a456-42661417400g", false},
        {"123e4567-e89b-12d3-a456-4266141740000", false},
        {"123e4567e-89b-12d3-a456-426614174000", false},
        {"{123e4567e89b12d3a456426614174000}", false},
        {"{123e4567-e89b-12d3-a456-426614174000", false},
        {"URN:UUID:123e4567-e89b-12d3-a456-426614174000", false},
        {" 123e4567-e89b-12d3-a456-426614174000", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_valid_uuid(c.text), c.valid) << c.text;
}

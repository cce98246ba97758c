/*
 * Feeds JSON bodies to `Args` and compares what each typed reader returns, or the exact error text
 * it gives. Bodies mostly go through `make`, which fixes the command name that the expected
 * messages repeat. A read ends in a value or an error, and the optional readers put a second layer
 * inside the value for a key that is absent or null. Faults in one key are kept apart from faults
 * in the body as a whole, which spoil the reading of any key.
 */
#include "app/args.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <variant>

using namespace velmora;
using app::Args;

static Args make(const char* body) {
    return Args("cmd_name", body);
}

TEST(Args, RequiredAndOptionalText) {
    auto args = make(R"({"nodeId": "n1", "nothing": null, "num": 3})");
    EXPECT_EQ(*args.text("nodeId"), "n1");
    EXPECT_EQ(args.text("absent").error().message,
              "invalid args `absent` for command `cmd_name`: command cmd_name missing required key absent");
    // null for a required key is a type error, not a missing key
    EXPECT_EQ(args.text("nothing").error().message,
              "invalid args `nothing` for command `cmd_name`: invalid type: null, expected a string");
    // The star takes the value out of the result first, so these two lines check that the read
    // succeeded and found nothing. Without the star, as for `num` below, the same macro checks
    // that the read failed.
    EXPECT_FALSE(*args.optional_text("nothing"));
    EXPECT_FALSE(*args.optional_text("absent"));
    // an optional key with the wrong kind of value is an error, not none
    EXPECT_FALSE(args.optional_text("num"));
}

TEST(Args, WholeNumbersKeepIntegerAndFloatLiteralsApart) {
    struct Case {
        const char* body;
        bool ok;
    };
    // The edges of a signed 32-bit number: 2147483647 passes and 2147483648, one more, fails.
    // `2.0` and `1e2` are whole in value but written as floats, and the spelling decides, so both
    // are refused.
    const Case cases[] = {
        {R"({"n": 7})", true},           {R"({"n": -2147483648})", true}, {R"({"n": 2147483647})", true},
        {R"({"n": 2147483648})", false}, {R"({"n": 2.0})", false},        {R"({"n": "2"})", false},
        {R"({"n": null})", false},       {R"({"n": 1e2})", false},
    };
    for (auto& c : cases)
        EXPECT_EQ(bool(make(c.body).i32("n")), c.ok) << c.body;
    EXPECT_FALSE(*make(R"({"n": null})").optional_i32("n"));
    // An unsigned read has no room for a sign, while the largest 64-bit value, 2^64 - 1, must
    // arrive without passing through a float, which would round it.
    EXPECT_FALSE(make(R"({"n": -1})").usize("n"));
    EXPECT_EQ(*make(R"({"n": 18446744073709551615})").usize("n"), UINT64_MAX);
}

TEST(Args, BytesAndLists) {
    EXPECT_EQ(*make(R"({"b": [0, 137, 255]})").bytes("b"), (std::vector<std::uint8_t>{0, 137, 255}));
    // One past either end of 0..255 is an error; the value is neither clamped nor wrapped to 0 or
    // 255.
    EXPECT_FALSE(make(R"({"b": [256]})").bytes("b"));
    EXPECT_FALSE(make(R"({"b": [-1]})").bytes("b"));
    EXPECT_FALSE(make(R"({"b": [1.5]})").bytes("b"));
    EXPECT_FALSE(make(R"({"b": "AAE="})").bytes("b"));
    EXPECT_EQ(*make(R"({"l": ["a", "b"]})").text_list("l"), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(make(R"({"l": ["a", 1]})").text_list("l"));
}

// Pictures are read in one pass when written compactly; every other form goes value by value. Both
// roads must agree: each case gives the same bytes or the same message compact and spaced out.
TEST(Args, BytesCompactOrSpacedGiveTheSameAnswer) {
    using Want = std::variant<std::vector<std::uint8_t>, std::string>;
    struct Case {
        const char* value;
        Want want;
    };
    const std::string why = "invalid args `b` for command `cmd_name`: ";
    const Case cases[] = {
        {"[]", std::vector<std::uint8_t>{}},
        {"[0]", std::vector<std::uint8_t>{0}},
        {"[0,255]", std::vector<std::uint8_t>{0, 255}},
        {"[9,10,99,100,137,200]", std::vector<std::uint8_t>{9, 10, 99, 100, 137, 200}},
        {"[256]", why + "invalid value: integer `256`, expected u8"},
        {"[1,1000]", why + "invalid value: integer `1000`, expected u8"},
        {"[-1]", why + "invalid value: integer `-1`, expected u8"},
        {"[-0]", why + "invalid value: integer `-0`, expected u8"},
        {"[1.5]", why + "invalid type: floating point `1.5`, expected u8"},
        {"[1e2]", why + "invalid type: floating point `1e2`, expected u8"},
        {R"(["1"])", why + R"(invalid type: string "1", expected u8)"},
        {"[null]", why + "invalid type: null, expected u8"},
        {"[[1]]", why + "invalid type: sequence, expected u8"},
        {R"("AAE=")", why + R"(invalid type: string "AAE=", expected a sequence)"},
        {"null", why + "invalid type: null, expected a sequence"},
    };
    // Puts spaces around brackets and commas, so `[0,255]` becomes `[ 0 , 255 ]`. It does not look
    // at quotes: a new case whose string holds one of these characters would change in meaning,
    // not just in layout.
    auto spaced = [](std::string text) {
        std::string out;
        for (char c : text)
            out += c == '['   ? std::string("[ ")
                   : c == ']' ? std::string(" ]")
                   : c == ',' ? std::string(" , ")
                              : std::string(1, c);
        return out;
    };
    for (const auto& c : cases) {
        for (const auto& value : {std::string(c.value), spaced(c.value)}) {
            // Doubled braces are literal ones to fmt, so `[0]` gives `{"b":[0],"after":"x"}`. The
            // key behind the array makes the reader stop exactly at the closing bracket for the
            // body to stay well formed.
            auto read = make(fmt::format(R"({{"b":{},"after":"x"}})", value).c_str()).bytes("b");
            // Bytes and message go into one variant, so a single comparison also fails when a read
            // succeeds where an error was wanted, or the other way round.
            Want got = read ? Want(*read) : Want(read.error().message);
            EXPECT_EQ(got, c.want) << value;
        }
    }
}

// Faults inside an array spoil the whole call whichever road reads it, with the place of the fault.
TEST(Args, MalformedByteArraysSpoilTheBody) {
    struct Case {
        const char* body;
        const char* reason;
    };
    // Columns count from 1 and name the character that cannot stand there. In `{"b":[07]}` the
    // bracket is column 6 and the 0 column 7, so the 7 is reported at column 8. At the end of
    // input the column is one past the last character: nine characters give 10.
    const Case cases[] = {
        {R"({"b":[07]})", "expected `,` or `]` at line 1 column 8"},
        {R"({"b":[1,2,]})", "trailing comma at line 1 column 11"},
        {R"({"b":[1,2)", "EOF while parsing a list at line 1 column 10"},
        {R"({"b":[1;2]})", "expected `,` or `]` at line 1 column 8"},
    };
    for (const auto& c : cases) {
        auto read = make(c.body).bytes("b");
        ASSERT_FALSE(read) << c.body;
        EXPECT_EQ(read.error().message, std::string("invalid args `b` for command `cmd_name`: ") + c.reason);
    }
}

TEST(Args, BytesPayloadFailsEveryRead) {
    Args args("cmd_name", "", true);
    EXPECT_EQ(args.optional_text("k").error().message,
              "invalid args `k` for command `cmd_name`: command cmd_name expected a value for key k but the IPC "
              "call used a bytes payload");
}

// A body that is not one well-formed object fails every key read with what is wrong with the body,
// not with a missing key.
TEST(Args, ABodyThatIsNotAnObjectSaysWhatIsWrong) {
    auto deep = [](std::size_t arrays) {
        return R"({"k":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
    };
    struct Case {
        std::string body;
        std::string reason;
    };
    const Case cases[] = {
        {"[1]", "invalid type: sequence, expected a map at line 1 column 1"},
        {R"("k")", R"(invalid type: string "k", expected a map at line 1 column 1)"},
        {"null", "invalid type: null, expected a map at line 1 column 1"},
        {"", "invalid type: end of input, expected a map at line 1 column 1"},
        {R"({"k": "\ud800"})", "unexpected end of hex escape at line 1 column 14"},
        {R"({"k": "\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 20"},
        {R"({"k": "\udc00 "})", "lone trailing surrogate in hex escape at line 1 column 14"},
        {R"({"k": 1)", "EOF while parsing an object at line 1 column 8"},
        {R"({"k": 1} {})", "trailing characters at line 1 column 10"},
        {deep(48000), "recursion limit exceeded at line 1 column 133"},
    };
    for (const auto& c : cases) {
        // None of the bodies has the key `other`, so a reader that overlooked the fault would
        // report a missing key and fail the comparison below.
        auto read = make(c.body.c_str()).text("other");
        ASSERT_FALSE(read) << c.body.substr(0, 40);
        EXPECT_EQ(read.error().message, "invalid args `other` for command `cmd_name`: " + c.reason);
    }
    // One level short of the limit is an ordinary body.
    auto deepest = make(deep(json::max_depth - 1).c_str());
    EXPECT_TRUE(deepest.text("other").error().message.ends_with("missing required key other"));
    EXPECT_FALSE(deepest.text_list("k"));
}

TEST(Args, ManyKeysEachReadOnceTheLastValueWins) {
    // Each of the 100000 keys is written twice, the second time 100000 higher: `k0` holds 0 and
    // then 100000, `k99999` holds 99999 and then 199999. The closing `end` key also saves the loop
    // from leaving a trailing comma.
    std::string body = "{";
    for (int i = 0; i < 200000; ++i)
        body += fmt::format(R"("k{}":{},)", i % 100000, i);
    body += R"("end":null})";
    Args args("cmd_name", std::move(body));
    EXPECT_EQ(*args.i32("k0"), 100000);
    EXPECT_EQ(*args.i32("k99999"), 199999);
    EXPECT_FALSE(*args.optional_bytes("end"));
}

/*
 * Pins how a model's reply becomes typed records: fences and surrounding prose are cut away, the
 * JSON is read strictly into lists or single records or leniently into suggested events, and
 * records are written back as JSON. Strict reading gives the whole value or fails with an exact
 * message and position, so the tests compare complete error texts. The last tests fix the two
 * measures of likeness, edit distance over text and cosine over vectors. Cases mostly sit in
 * tables walked by a loop, and each test builds its own input and shares no state with the others.
 */
#include "assistant/reply_cutting.hpp"
#include "assistant/reply_reader.hpp"
#include "assistant/similarity.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace velmora::assistant {
namespace {

// The error text of a failed reading, or "ok".
template<class T>
std::string outcome(const Result<T>& read) {
    return read ? "ok" : read.error().message;
}

struct ListCase {
    const char* name;
    // An owning string rather than a literal pointer, because some inputs, such as the nested
    // brackets, are built at run time.
    std::string text;
    std::string expected; // "ok" or the exact error text
};

TEST(ReplyReader, ListsOfEveryShapeReadOrFailWithTheirPosition) {
    // The outer list and the object already count as two levels, so 127 more brackets make 129.
    // The prefix is 18 characters long, which puts the bracket that breaks the limit at column 18
    // + 127 = 145.
    const std::string deep =
        std::string(R"([{"title":"A","x":)") + std::string(127, '[') + std::string(127, ']') + "}]";
    // One bracket fewer gives 2 + 126 = 128 levels, the deepest nesting that still reads. The
    // brackets sit under the unknown key `x`, so the limit also counts inside values that are
    // skipped.
    const std::string deepest_allowed =
        std::string(R"([{"title":"A","x":)") + std::string(126, '[') + std::string(126, ']') + "}]";
    // Positions count from 1. A missing field is reported at the closing brace of its object, as
    // in column 14 for the capital Title, while a wrong type is reported where the value starts.
    // The row of 100,000 brackets fails at column 3, long before the depth limit: the first
    // bracket opens the list, the second an event in array form, and the third stands where the
    // title string belongs.
    const std::vector<ListCase> events = {
        {"empty array with white space", " \n [ ] \t", "ok"},
        {"title only", R"([{"title":"A"}])", "ok"},
        {"null date, empty characters", R"([{"title":"A","date":null,"characters":[]}])", "ok"},
        {"character without awareness", R"([{"title":"A","characters":[{"name":"Mara"}]}])",
         "missing field `awareness_level` at line 1 column 43"},
        {"capital Title is not title", R"([{"Title":"A"}])", "missing field `title` at line 1 column 14"},
        {"top-level object", R"({"title":"A"})", "invalid type: map, expected a sequence at line 1 column 1"},
        {"character as array of two", R"([{"title":"A","characters":[["Alice","present"]]}])", "ok"},
        {"character as array of one", R"([{"title":"A","characters":[["Alice"]]}])",
         "invalid length 1, expected struct GeneratedCharacter with 2 elements at line 1 column 37"},
        {"characters not a list", R"([{"title":"A","characters":"Mara"}])",
         "invalid type: string \"Mara\", expected a sequence at line 1 column 28"},
        {"list then prose", "[]\nThat is all.", "trailing characters at line 2 column 1"},
        {"position on a later line", "[\n  {\"title\": 1}\n]",
         "invalid type: integer `1`, expected a string at line 2 column 13"},
        {"element neither object nor array", R"([true])",
         "invalid type: boolean `true`, expected struct GeneratedEvent at line 1 column 2"},
        {"nothing at all", "", "EOF while parsing a value at line 1 column 1"},
        {"128 levels", deepest_allowed, "ok"},
        {"129 levels", deep, "recursion limit exceeded at line 1 column 145"},
        {"100,000 brackets", std::string(100000, '['), "invalid type: sequence, expected a string at line 1 column 3"},
    };
    for (const auto& c : events)
        EXPECT_EQ(outcome(read_reply_list<GeneratedEvent>(c.text)), c.expected) << c.name;

    // The message tells integers, floating point numbers and null apart and quotes the number as
    // written. Null is refused here, unlike for the optional date of an event, because severity
    // must be a string.
    const std::vector<ListCase> others = {
        {"severity 3", R"([{"issue_type":"a","description":"b","suggestion":"c","severity":3}])",
         "invalid type: integer `3`, expected a string at line 1 column 66"},
        {"severity 2.5", R"([{"issue_type":"a","description":"b","suggestion":"c","severity":2.5}])",
         "invalid type: floating point `2.5`, expected a string at line 1 column 66"},
        {"severity null", R"([{"issue_type":"a","description":"b","suggestion":"c","severity":null}])",
         "invalid type: null, expected a string at line 1 column 66"},
    };
    for (const auto& c : others)
        EXPECT_EQ(outcome(read_reply_list<TimelineIssue>(c.text)), c.expected) << c.name;

    // Unknown keys are skipped with everything nested in them, but a repeated known key is an
    // error rather than a silent overwrite. Array form must match the field count exactly: the
    // fourth value starts at column 15 and is reported there. The last row shows that a valid
    // first element is not returned when a later one fails.
    const std::vector<ListCase> entities = {
        {"extra keys skipped", R"([{"name":"n","age":41,"more":{"a":[1,{"b":null}]},"type":"t","context":"c"}])", "ok"},
        {"duplicate name", R"([{"name":"a","name":"b","type":"t","context":"c"}])",
         "duplicate field `name` at line 1 column 20"},
        {"array form with a value too many", R"([["n","t","c","x"]])", "trailing characters at line 1 column 15"},
        {"raw line feed in a string", "[{\"name\":\"a\nb\",\"type\":\"t\",\"context\":\"c\"}]",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
        {"one bad element spoils the list", R"([{"name":"a","type":"t","context":"c"},{"name":"b"}])",
         "missing field `type` at line 1 column 51"},
    };
    for (const auto& c : entities)
        EXPECT_EQ(outcome(read_reply_list<ExtractedEntity>(c.text)), c.expected) << c.name;
}

TEST(ReplyReader, ValuesAreReadAsTheModelWroteThem) {
    // The third event puts `characters` before `title` and mixes array and object forms in one
    // list, so neither key order nor a uniform shape may be assumed.
    auto events = read_reply_list<GeneratedEvent>(
        R"([{"title":"A"},{"title":"B","date":null,"description":"d","characters":[]},)"
        R"({"characters":[["Alice","present"],{"awareness_level":"Present","name":"Bo"}],"title":"C\u00e9 \ud83d\ude00"}])");
    ASSERT_TRUE(events) << events.error().message;
    ASSERT_EQ(events->size(), 3u);
    EXPECT_EQ((*events)[0], (GeneratedEvent{"A", std::nullopt, std::nullopt, std::nullopt}));
    // A null date and an absent one both read as no value, but an empty character list stays an
    // empty list and must not collapse into no value.
    EXPECT_EQ((*events)[1], (GeneratedEvent{"B", std::nullopt, "d", std::vector<GeneratedCharacter>{}}));
    EXPECT_EQ((*events)[2].title, "C\xC3\xA9 \xF0\x9F\x98\x80");
    // Array form is taken as name, then awareness level. The capital in "Present" survives, so
    // reading does not normalise the level.
    EXPECT_EQ((*events)[2].characters, (std::vector<GeneratedCharacter>{{"Alice", "present"}, {"Bo", "Present"}}));

    auto entities = read_reply_list<ExtractedEntity>(R"([{"name":"a\nb","type":"\"t\"","context":"\/"}])");
    ASSERT_TRUE(entities);
    EXPECT_EQ(entities->front(), (ExtractedEntity{"a\nb", "\"t\"", "/"}));
}

TEST(ReplyReader, SingleRecords) {
    EXPECT_EQ(outcome(read_reply_record<GeneratedLore>(R"({"title":"t","type":"Place","details":"d"})")), "ok");
    EXPECT_EQ(outcome(read_reply_record<GeneratedLore>(R"(["t","Place","d"])")), "ok");
    // A list around the record is not unwrapped. The outer bracket is taken as the record's array
    // form, so the object at column 2 stands where the title string belongs.
    EXPECT_EQ(outcome(read_reply_record<GeneratedLore>(R"([{"title":"t","type":"Place","details":"d"}])")),
              "invalid type: map, expected a string at line 1 column 2");
    EXPECT_EQ(outcome(read_reply_record<GeneratedLore>(R"({"title":null,"type":"Place","details":"d"})")),
              "invalid type: null, expected a string at line 1 column 10");
    EXPECT_EQ(outcome(read_reply_record<GeneratedCharacterProfile>(
                  R"({"name":"n","role":"r","personality":"p","goals":"g","appearance":"a","enemies":"e"})")),
              "missing field `allies` at line 1 column 84");
    EXPECT_EQ(outcome(read_reply_record<GeneratedCharacterProfile>(R"("Mara")")),
              "invalid type: string \"Mara\", expected struct GeneratedCharacterProfile at line 1 column 1");
    EXPECT_EQ(outcome(read_reply_record<GeneratedLore>(R"({"title":"t","type":"x","details":"d"} {})")),
              "trailing characters at line 1 column 40");
}

TEST(ReplyRecords, WrittenInFieldOrderWithNulls) {
    // Fields without a value are written as null instead of being left out, so the keys are the
    // same whatever the record holds.
    EXPECT_EQ(reply_json(SuggestedEvent{"A", std::nullopt, std::nullopt, std::nullopt}),
              R"({"title":"A","date":null,"description":null,"characters":null})");
    EXPECT_EQ(
        reply_json(std::vector<SuggestedEvent>{{"A", "1901", "d", std::vector<SuggestedCharacterInEvent>{{"M", "x"}}}}),
        R"([{"title":"A","date":"1901","description":"d","characters":[{"name":"M","awareness_level":"x"}]}])");
    // There is no role in the record, which is why a `role` key in a reply is skipped as unknown
    // instead of being kept.
    EXPECT_EQ(reply_json(GeneratedCharacterProfile{"n", "p", "g", "a", "al", "e\n"}),
              R"({"name":"n","personality":"p","goals":"g","appearance":"a","allies":"al","enemies":"e\n"})");
    EXPECT_EQ(reply_json(std::vector<TimelineIssue>{}), "[]");
}

TEST(ReplyRecords, SuggestedEventsFillEveryGap) {
    struct Case {
        const char* element;
        const char* expected;
    };
    // The lenient path never fails: a missing or wrongly typed value falls back to a default. An
    // empty string is a real value, so an empty title stays empty and does not turn into
    // "Untitled". List elements that are no objects, such as "Bo", still produce a character with
    // both defaults.
    const Case cases[] = {
        {R"("just text")", R"({"title":"Untitled","date":null,"description":null,"characters":null})"},
        {R"({"title":null,"date":1901,"description":{}})",
         R"({"title":"Untitled","date":null,"description":null,"characters":null})"},
        {R"({"title":"","date":"","characters":"Mara"})",
         R"({"title":"","date":"","description":null,"characters":null})"},
        {R"({"title":"T","characters":[{"name":3},"Bo",{"name":"Mara","awareness_level":"PRESENT","x":1}]})",
         R"({"title":"T","date":null,"description":null,"characters":[{"name":"Unknown","awareness_level":"unaware"},)"
         R"({"name":"Unknown","awareness_level":"unaware"},{"name":"Mara","awareness_level":"PRESENT"}]})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reply_json(suggested_event_from(*json::parse(c.element))), c.expected) << c.element;
}

TEST(ReplyCutting, FencesAndBrackets) {
    struct Fence {
        std::string_view reply;
        std::string_view cleaned;
    };
    // Repeated fences are all removed, but only the lower-case `json` tag goes with them. With
    // prose in front, the opening fence no longer starts the text and stays, while the closing one
    // is still cut.
    const Fence fences[] = {
        {"  ```json\n[1]\n```  ", "[1]"},
        {"```\n[1]\n```", "[1]"},
        {"```json```json [1]``````", "[1]"},
        {"```JSON\n[1]\n```", "JSON\n[1]"},
        {"Here it is:\n```json\n[1]\n```", "Here it is:\n```json\n[1]"},
        {"\xE2\x80\x83[1]\xC2\xA0", "[1]"}, // Unicode white space
        {"", ""},
    };
    for (const auto& f : fences)
        EXPECT_EQ(clean_fences(f.reply), f.cleaned) << f.reply;

    struct Slice {
        std::string_view reply;
        std::optional<std::string_view> slice;
    };
    // The slice runs from the first opening bracket to the last closing one. A missing bracket
    // leaves its side uncut, so "only ] close" keeps its beginning. Only brackets in the wrong
    // order give no slice.
    const Slice slices[] = {
        {"Sure! [1, [2]] Hope it helps.", "[1, [2]]"},
        {"[1]", "[1]"},
        {"no brackets", "no brackets"},
        {"] then [", std::nullopt},
        {"only [ open", "[ open"},
        {"only ] close", "only ]"},
    };
    for (const auto& s : slices)
        EXPECT_EQ(slice_brackets(s.reply), s.slice) << s.reply;
}

TEST(Similarity, EditDistanceRatioInCodePoints) {
    struct Case {
        std::string_view a, b;
        double expected;
    };
    // The ratio is 1 minus the edits divided by the longer length. "saturday" to "sunday" takes 3
    // edits over 8 characters, giving 0.625. The accented e counts as one character, so one edit
    // in four gives 0.75, where counting bytes would give 0.6. Two empty texts count as equal,
    // which also avoids dividing by zero.
    const Case cases[] = {
        {"", "", 1.0},
        {"", "abc", 0.0},
        {"same", "same", 1.0},
        {"saturday", "sunday", 0.625},
        {"The Fall of the Towe", "The fall of the towe", 0.9}, // 20 characters, two differ
        {"cafe", "caf\xC3\xA9", 0.75},
        {"The wreck", "The wreck of  the sea", 9.0 / 21.0},
        {"lighthou", "lighthouse keeper", 8.0 / 17.0},
        {"lighthou", "lighthouse keeps", 0.5},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(similarity(c.a, c.b), c.expected, 1e-12) << c.a << " / " << c.b;
        // The order of the arguments must not matter, although one text may be much longer than
        // the other.
        EXPECT_DOUBLE_EQ(similarity(c.a, c.b), similarity(c.b, c.a));
    }
}

TEST(Similarity, CosineOverTheShorterLengthWithWholeNorms) {
    const std::vector<float> a{1.0f, 0.0f};
    // The second component is chosen so that the vector has length 1; its cosine with the first
    // axis is then simply its first component, 0.75.
    const std::vector<float> b{0.75f, std::sqrt(1.0f - 0.75f * 0.75f)};
    EXPECT_FLOAT_EQ(cosine(a, b), 0.75f);
    // The product covers only the one shared component and is 1, but the first norm still covers
    // both components, hence the division by the root of 2.
    EXPECT_FLOAT_EQ(cosine(std::vector<float>{1.0f, 1.0f}, std::vector<float>{1.0f}), 1.0f / std::sqrt(2.0f));
    // A zero norm answers 0 instead of dividing by zero, and so do empty vectors.
    EXPECT_EQ(cosine(std::vector<float>{0.0f, 0.0f}, b), 0.0f);
    EXPECT_EQ(cosine(std::vector<float>{}, std::vector<float>{}), 0.0f);
}

} // namespace
} // namespace velmora::assistant

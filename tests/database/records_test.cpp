/*
 * Checks the JSON form of the database records in both directions. The writer tests compare the
 * output with exact texts, which pins down field order, nulls, escapes and indentation. The reader
 * tests feed texts to parse_record and look at the record or at the error message. Round trips
 * join the two: what the writer gives must read back as an equal record.
 */
#include "database/records.hpp"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::database;

namespace {

// Leaves several optional fields unset, so the writer has nulls to show, and puts a quote, a
// backslash, a newline and non-ASCII characters in the title to exercise the escaping.
Node sample_node() {
    Node n;
    n.id = "n1";
    n.book_id = "b1";
    n.type = "chapter";
    n.title = "Say \"hi\"\\ now\nnext — é";
    n.order_index = -1;
    n.word_count = 3;
    n.status = "draft";
    n.summary = "s";
    return n;
}

// Returns the message of a parse that has to fail. If the text is accepted after all, the test is
// marked as failed and the result is empty, because r then holds no error to ask for.
template<class R>
std::string read_error(std::string_view text) {
    auto r = parse_record<R>(text);
    EXPECT_FALSE(r) << text;
    return r ? "" : r.error().message;
}

} // namespace

TEST(RecordWriter, CompactFormWritesEveryFieldInOrder) {
    // Unset fields are written as null, not left out. The dash and the é stay as they are, while
    // the newline becomes an escape.
    EXPECT_EQ(to_json(sample_node()),
              R"({"id":"n1","book_id":"b1","parent_id":null,"type":"chapter","title":"Say \"hi\"\\ now\nnext — é",)"
              R"("content":null,"order_index":-1,"word_count":3,"status":"draft","point_of_view":null,"tense":null,)"
              R"("summary":"s","last_summarized_at":null,"updated_at":null,"chapter_notes":null})");

    BookCover cover{"b", std::nullopt, std::nullopt};
    EXPECT_EQ(to_json(cover), R"({"book_id":"b","image_data":null,"image_metadata":null})");
    // Image data that is present but empty must stay distinct from none: [] here, null above.
    cover.image_data = std::vector<std::uint8_t>{};
    EXPECT_EQ(to_json(cover), R"({"book_id":"b","image_data":[],"image_metadata":null})");
    cover.image_data = std::vector<std::uint8_t>{137, 80, 78, 71};
    EXPECT_EQ(to_json(cover), R"({"book_id":"b","image_data":[137,80,78,71],"image_metadata":null})");

    // The metadata happens to be JSON, but it is a text field, so it is written as a string with
    // escaped quotes and not as a nested object.
    ChatMessage m{"m", "c", "assistant", "hello", "2026-01-01 00:00:00", std::string(R"({"k":"v"})")};
    EXPECT_EQ(to_json(m), R"({"id":"m","conversation_id":"c","role":"assistant","content":"hello",)"
                          R"("created_at":"2026-01-01 00:00:00","metadata":"{\"k\":\"v\"}"})");
    EXPECT_EQ(to_json(std::vector<Tag>{}), "[]");
}

TEST(RecordWriter, PrettyFormIndentsByNestingLevel) {
    Book book{"b",          "T",       "A",          std::nullopt, std::nullopt, std::nullopt,
              std::nullopt, "fiction", std::nullopt, std::nullopt, std::nullopt};
    std::string out;
    // Level 1 treats the record as nested in something else: fields are indented by two levels,
    // four spaces, and the closing brace by one, two spaces. The opening brace gets no indent.
    write_json_pretty(out, book, 1);
    EXPECT_EQ(out, "{\n    \"id\": \"b\",\n    \"title\": \"T\",\n    \"author\": \"A\",\n    \"description\": null,\n"
                   "    \"elevator_pitch\": null,\n    \"genre\": null,\n    \"theme\": null,\n"
                   "    \"project_type\": \"fiction\",\n    \"language\": null,\n    \"point_of_view\": null,\n"
                   "    \"tense\": null\n  }");
    auto back = parse_record<Book>(out);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, book);
    EXPECT_EQ(*parse_record<Book>(to_json(book)), book);

    std::string list;
    write_json_pretty(list, std::vector<Book>{}, 0);
    EXPECT_EQ(list, "[]");
}

TEST(RecordReader, RoundTripsAndSkipsUnknownKeys) {
    auto node = sample_node();
    node.content = "<p>x</p>";
    EXPECT_EQ(*parse_record<Node>(to_json(node)), node);

    // The unknown key comes first and has a nested value, so the reader must step over the whole
    // of it to find the fields behind.
    auto with_extra = parse_record<Node>(R"({"color": {"deep": [1, "x", null]}, "id":"n","book_id":"b","type":"t",)"
                                         R"("title":"x","order_index":0,"word_count":0,"status":"s","summary":null})");
    ASSERT_TRUE(with_extra) << with_extra.error().message;
    // The text gives summary as null and does not mention parent_id; both must read as unset.
    EXPECT_FALSE(with_extra->summary);
    EXPECT_FALSE(with_extra->parent_id);

    auto tag = parse_record<Tag>(R"({"id":"t","book_id":"b","name":"n"})");
    ASSERT_TRUE(tag);
    EXPECT_FALSE(tag->color);

    // 0 and 255 are the ends of the byte range; 256 is refused in the next test.
    CharacterProfile p{"n", "g", {}, {}, {}, {}, std::vector<std::uint8_t>{0, 255}, "{}"};
    EXPECT_EQ(*parse_record<CharacterProfile>(to_json(p)), p);
}

TEST(RecordReader, RejectsWhatBreaksTheRules) {
    // Holds the five required text fields, so a case that starts with it has just the two numbers
    // left to vary.
    const std::string node_head = R"({"id":"n","book_id":"b","type":"t","title":"x","status":"s",)";
    struct Case {
        std::string text;
        std::string fragment;
    };
    // "Type" does not count as `type`, since names are matched by case. 2.0 is refused although it
    // is whole, and 2147483648 is one more than a signed 32-bit integer can hold.
    const Case node_cases[] = {
        {node_head + R"("order_index":0})", "missing field `word_count`"},
        {R"({"id":"n","book_id":"b","Type":"t","title":"x","status":"s","order_index":0,"word_count":0})",
         "missing field `type`"},
        {node_head + R"("order_index":2.0,"word_count":0})", "invalid type: floating point `2.0`"},
        {node_head + R"("order_index":"2","word_count":0})", "invalid type: string \"2\""},
        {node_head + R"("order_index":2147483648,"word_count":0})", "invalid value: integer `2147483648`"},
        {node_head + R"("order_index":0,"word_count":0,"title":"again"})", "duplicate field `title`"},
        {R"("a string")", "invalid type: string \"a string\", expected struct Node"},
        {"42", "invalid type: integer `42`, expected struct Node"},
        {"null", "invalid type: null, expected struct Node"},
    };
    for (auto& c : node_cases) {
        auto message = read_error<Node>(c.text);
        EXPECT_NE(message.find(c.fragment), std::string::npos) << message;
        EXPECT_NE(message.find(" at line "), std::string::npos) << message;
    }
    EXPECT_NE(read_error<CharacterProfile>(R"({"node_id":"n","image_data":[256]})").find("invalid value"),
              std::string::npos);
    // Image bytes are read from an array of numbers; a string is refused.
    EXPECT_NE(read_error<CharacterProfile>(R"({"node_id":"n","image_data":"AAE="})").find("invalid type"),
              std::string::npos);
    EXPECT_NE(read_error<NodeTag>(R"({"node_id":"n"})").find("missing field `tag_id`"), std::string::npos);
    EXPECT_NE(read_error<Book>(R"({"id":"a","id":"b","title":"t"})").find("duplicate field `id`"), std::string::npos);
    // The title is required, so null is refused. The position is that of the value: two spaces,
    // seven characters for the quoted name, a colon and a space put the n of null in column 12.
    EXPECT_NE(read_error<Book>("{\n  \"title\": null\n}").find("line 2 column 12"), std::string::npos);
}

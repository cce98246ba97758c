// The stream readers of each provider, fed chunk by chunk as the network might cut a reply.
#include "providers/anthropic_provider.hpp"
#include "providers/cloud_provider.hpp"
#include "providers/gemini_provider.hpp"
#include "providers/ollama_provider.hpp"
#include "providers/openai_provider.hpp"
#include "providers/sse_reader.hpp"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::providers;

namespace {

// Items as "text" or "!error", then "<end>" when the body ended normally and "<stopped>" when the reader
// ended the stream itself.
template<class Decoder>
std::vector<std::string> run(const std::vector<std::string>& chunks, bool body_ends = true) {
    // A fresh decoder for each run, so no half line or event name carries over from one case to
    // the next.
    Decoder decoder;
    std::vector<StreamItem> items;
    for (auto& chunk : chunks) {
        // Items are added to one list across the chunks. Nothing more is fed once the decoder has
        // stopped, so text after an error cannot slip in.
        decoder.feed(chunk, items);
        if (decoder.stopped())
            break;
    }
    // finish reads what is left in the decoder when the body ends, such as a last line without its
    // line end. A stopped decoder has given its last item and is not asked again.
    if (body_ends && !decoder.stopped())
        decoder.finish(items);
    std::vector<std::string> out;
    for (auto& item : items)
        out.push_back(item ? *item : "!" + item.error().message);
    // The marker comes last, after the error that caused the stop; a list without it means that
    // the decoder did not end the stream itself.
    if (decoder.stopped())
        out.push_back("<stopped>");
    return out;
}

using Items = std::vector<std::string>;

// Where the chunks are cut is part of each case, since texts completed by the same chunk are
// joined into one item.
struct Case {
    const char* name;
    std::vector<std::string> chunks;
    Items expected;
};

const std::string e_acute = "\xC3\xA9"; // é, two bytes

} // namespace

TEST(OllamaStream, ChunkCases) {
    // Each chunk gives one item with the texts of the lines it completes, even when that is empty:
    // a chunk that ends inside a line yields "", and the joined line follows with the next chunk.
    // Bytes are held until the line is complete, which keeps a cut character whole. Before an
    // error, the text gathered so far is handed over as its own item. A line that does not parse
    // stops the stream, while one that is not UTF-8 gives an error and reading goes on.
    const Case cases[] = {
        {"one line per chunk",
         {"{\"response\":\"Hel\",\"done\":false}\n", "{\"response\":\"lo\",\"done\":false}\n"},
         {"Hel", "lo"}},
        {"line cut by a chunk gives an empty item first",
         {"{\"response\":\"Hel", "lo\",\"done\":false}\n"},
         {"", "Hello"}},
        {"character cut between chunks",
         {"{\"response\":\"caf\xC3", "\xA9\",\"done\":false}\n"},
         {"", "caf" + e_acute}},
        {"crlf and blank lines",
         {"{\"response\":\"a\",\"done\":false}\r\n\r\n   \n{\"response\":\"b\",\"done\":true}\r\n"},
         {"ab"}},
        {"done line adds nothing",
         {"{\"response\":\"a\",\"done\":false}\n", "{\"response\":\"\",\"done\":true}\n"},
         {"a", ""}},
        {"last line without line end is still read",
         {"{\"response\":\"a\",\"done\":false}\n{\"response\":\"b\",\"done\":true}"},
         {"a", "b"}},
        {"line that does not read ends the stream",
         {"{\"response\":\"a\",\"done\":false}\n{\"response\":\"x\"}\n{\"response\":\"b\",\"done\":false}\n"},
         {"a", "!Failed to parse Ollama response: missing field `done` - Line: {\"response\":\"x\"}", "<stopped>"}},
        {"error line ends the stream",
         {"{\"response\":\"a\",\"done\":false}\n{\"error\":\"model crashed\"}\n{\"response\":\"b\",\"done\":false}\n"},
         {"a", "!Ollama API error: model crashed", "<stopped>"}},
        {"invalid UTF-8 line gives an error and reading goes on",
         {"{\"response\":\"a\",\"done\":false}\n\xFF\n{\"response\":\"b\",\"done\":false}\n"},
         {"a", "!invalid utf-8 sequence from index 0", "b"}},
    };
    for (auto& c : cases)
        EXPECT_EQ(run<OllamaStreamDecoder>(c.chunks), c.expected) << c.name;
}

TEST(OpenAIStream, ChunkCases) {
    // Leaves off the line end, so each case can choose LF, CRLF or a missing blank line.
    auto delta = [](std::string text) { return "data: {\"choices\":[{\"delta\":{\"content\":\"" + text + "\"}}]}"; };
    // Unlike the Ollama reader, this one gives no item for a chunk that completes no event.
    // Present but empty content does give an empty item, while absent content gives none. The done
    // marker is recognised with extra spaces around it. An error object has no `choices` either,
    // so it has to be recognised first; otherwise the service's message would be lost behind a
    // complaint about the missing field.
    const Case cases[] = {
        {"two events in one chunk give one item", {delta("Hel") + "\n\n" + delta("lo") + "\n\n"}, {"Hello"}},
        {"event over three chunks", {"data: {\"choices\":[{\"de", "lta\":{\"content\":\"x\"}}]}\n", "\n"}, {"x"}},
        {"crlf events read like lf events", {delta("a") + "\r\n\r\n" + delta("b") + "\r\n\r\n"}, {"ab"}},
        {"role-only first delta with empty content",
         {"data: {\"choices\":[{\"delta\":{\"role\":\"assistant\",\"content\":\"\"}}]}\n\n"},
         {""}},
        {"done marker and non-data lines ignored",
         {": keep-alive\nevent: x\nid: 1\ndata:[DONE]\n\ndata:  [DONE]  \n\n" + delta("z") + "\n\n"},
         {"z"}},
        {"delta without content adds nothing",
         {"data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"},
         {}},
        {"data that does not read ends the stream",
         {delta("ok") + "\n\ndata: {\"object\":\"chunk\"}\n\n" + delta("lost") + "\n\n"},
         {"ok", "!Failed to parse OpenAI stream response: missing field `choices` - JSON: {\"object\":\"chunk\"}",
          "<stopped>"}},
        {"character cut between chunks",
         {"data: {\"choices\":[{\"delta\":{\"content\":\"caf\xC3", "\xA9\"}}]}\n\n"},
         {"caf" + e_acute}},
        {"last event without blank line is still read", {delta("a") + "\n\n" + delta("b") + "\n"}, {"a", "b"}},
        {"error object ends the stream",
         {delta("a") + "\n\ndata: {\"error\":{\"message\":\"Rate limit reached\",\"type\":\"rate_limit\"}}\n\n" +
          delta("b") + "\n\n"},
         {"a", "!OpenAI API error: Rate limit reached", "<stopped>"}},
    };
    for (auto& c : cases)
        EXPECT_EQ(run<OpenAIStreamDecoder>(c.chunks), c.expected) << c.name;
}

TEST(AnthropicStream, ChunkCases) {
    // Includes the event line, because this reader goes by the event's name; the second case shows
    // that the data does not need a `type` of its own at the top.
    auto delta = [](std::string text) {
        return "event: content_block_delta\ndata: "
               "{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"" +
               text + "\"}}\n\n";
    };
    // The event name has to be remembered between chunks, as it may arrive before its data. Of the
    // deltas, just `text_delta` with a text yields anything, so tool input is skipped even if it
    // has a `text` field. The last block may lack both its line end and its blank line and is then
    // read by finish. An error event stops the stream, and the delta behind it is lost.
    const Case cases[] = {
        {"other events then two deltas give one piece",
         {"event: message_start\ndata: {\"type\":\"message_start\"}\n\n" + delta("Hel") + delta("lo")},
         {"Hello"}},
        {"event line and data line in different chunks",
         {"event: content_block_delta\n", "data: {\"delta\":{\"type\":\"text_delta\",\"text\":\"x\"}}\n\n"},
         {"x"}},
        {"character cut between chunks",
         {"event: content_block_delta\ndata: {\"delta\":{\"type\":\"text_delta\",\"text\":\"\xC3", "\xA9\"}}\n\n"},
         {e_acute}},
        {"other delta types and missing text yield nothing",
         {"event: content_block_delta\ndata: {\"delta\":{\"type\":\"input_json_delta\",\"text\":\"x\"}}\n\n"
          "event: content_block_delta\ndata: {\"delta\":{\"type\":\"text_delta\"}}\n\n"},
         {}},
        {"data without the space is ignored",
         {"event: content_block_delta\ndata:{\"delta\":{\"type\":\"text_delta\",\"text\":\"x\"}}\n\n"},
         {}},
        {"last block without blank line is read at the end",
         {"event: content_block_delta\ndata: {\"delta\":{\"type\":\"text_delta\",\"text\":\"end\"}}"},
         {"end"}},
        {"stream without text ends normally", {"event: message_stop\ndata: {}\n\n"}, {}},
        {"error event ends the stream",
         {delta("a") +
          "event: error\ndata: "
          "{\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}\n\n" +
          delta("b")},
         {"a", "!Anthropic API error: Overloaded", "<stopped>"}},
    };
    for (auto& c : cases)
        EXPECT_EQ(run<AnthropicStreamDecoder>(c.chunks), c.expected) << c.name;
}

TEST(GeminiStream, ChunkCases) {
    // Builds one complete element of the reply, which for this service is a single JSON array
    // rather than a series of events.
    auto element = [](std::string text) {
        return "{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"" + text + "\"}],\"role\":\"model\"}}]}";
    };
    // An element ends where its braces balance, not at a line end, so it may span many lines or
    // share one with others. Braces inside strings do not count: "a } ] { b" comes through whole.
    // Commas and the outer brackets between elements are skipped. In the last case the error comes
    // from finish, when the body is already over, so no stop marker follows it.
    const Case cases[] = {
        {"one element per line", {"[" + element("a") + "\n", "," + element("b") + "\n", "]"}, {"a", "b"}},
        {"three elements in one chunk give one piece",
         {"[" + element("a") + ",\n" + element("b") + ",\n" + element("c") + "\n]"},
         {"abc"}},
        {"element with several trailing commas", {"[\n" + element("a") + ",,,\n]\n"}, {"a"}},
        {"first element on the bracket line", {"[" + element("x") + "]"}, {"x"}},
        {"pretty-printed array",
         {"[{\n  \"candidates\": [\n    {\n      \"content\": {\n        \"parts\": [\n          {\n            "
          "\"text\": \"pre",
          "tty\"\n          }\n        ]\n      }\n    }\n  ]\n}\n]"},
         {"pretty"}},
        {"braces inside strings do not confuse the reader", {"[" + element("a } ] { b") + "]"}, {"a } ] { b"}},
        {"character cut between chunks",
         {"[{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"\xC3", "\xA9\"}]}}]}]"},
         {e_acute}},
        {"candidate without parts or text yields nothing",
         {"[{\"candidates\":[{\"content\":{\"role\":\"model\"}}]},{\"candidates\":[{\"content\":{\"parts\":[{}]}}]}]"},
         {}},
        {"error element ends the stream",
         {"[" + element("a") + ",\n{\"error\":{\"code\":503,\"message\":\"The model is overloaded.\"}}\n]"},
         {"a", "!Gemini API error: The model is overloaded.", "<stopped>"}},
        {"body ending inside an element is an error",
         {"[" + element("a") + ",\n{\"candidates\":[{\"con"},
         {"a", "!Stream error: the reply ended inside an element"}},
    };
    for (auto& c : cases)
        EXPECT_EQ(run<GeminiStreamDecoder>(c.chunks), c.expected) << c.name;
}

TEST(CloudStream, ChunkCases) {
    // A chunk yields an item even without text, so a comment and a done marker give "". Within an
    // object, `text` wins over `delta` and `delta` over `response`: the first line of that case
    // gives "d", the second "t", together "dt". A payload that is not JSON counts as text, but a
    // bare line that starts with a brace and does not parse is dropped. Plain lines are joined
    // without their line ends, and an event line is treated as one of them.
    const Case cases[] = {
        {"payload over two chunks", {"data: {\"text\":\"Hel", "lo\"}\n"}, {"", "Hello"}},
        {"comment, blank line and done marker give one empty piece", {": ping\n\ndata: [DONE]\n"}, {""}},
        {"choices delta content", {"data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n"}, {"x"}},
        {"key order text, delta, response",
         {"data: {\"response\":\"r\",\"delta\":\"d\"}\ndata: {\"delta\":\"d2\",\"text\":\"t\"}\n"},
         {"dt"}},
        {"non-JSON payload is the text", {"data: plain words\n"}, {"plain words"}},
        {"JSON string, number or array payload gives nothing", {"data: \"s\"\ndata: 5\ndata: [1]\n"}, {""}},
        {"bare JSON lines", {"{\"text\":\"y\"}\n{not json\n"}, {"y"}},
        {"plain lines are joined", {"one\ntwo\n"}, {"onetwo"}},
        {"event line is plain text", {"event: message\n"}, {"event: message"}},
        {"character cut between chunks", {"data: {\"text\":\"\xC3", "\xA9\"}\n"}, {"", e_acute}},
        {"last line without line end is still read", {"data: {\"text\":\"a\"}\ndata: {\"text\":\"b\"}"}, {"a", "b"}},
        {"error object ends the stream",
         {"data: {\"text\":\"a\"}\ndata: {\"error\":{\"message\":\"quota exceeded\"}}\ndata: {\"text\":\"b\"}\n"},
         {"a", "!Cloud AI error: quota exceeded", "<stopped>"}},
    };
    for (auto& c : cases)
        EXPECT_EQ(run<CloudStreamDecoder>(c.chunks), c.expected) << c.name;
}

// The one reader of server-sent events under the three readers above: what it hands over, and when.
TEST(SseReader, HandsOverNamedDataLines) {
    // Runs the lines through one reader and notes what happens in order: "name|data" for data
    // handed over, "other:" for a line the reader does not take and leaves to its caller.
    auto read = [](SseReader::Framing framing, std::vector<std::string> lines) {
        SseReader reader(framing);
        std::vector<std::string> out;
        auto on_event = [&](std::string_view event, std::string_view data) {
            out.push_back(std::string(event) + "|" + std::string(data));
        };
        for (auto& line : lines)
            if (!reader.line(line, on_event))
                out.push_back("other:" + line);
        // Noted before the reader is closed, so an entry behind it was handed over by end and not
        // by a line.
        out.push_back("<end>");
        reader.end(on_event);
        return out;
    };
    using F = SseReader::Framing;
    EXPECT_EQ(read(F::Events, {"event: a", "data: 1", "data: 2", ": note", "id: 7", "", "data: 3", "", "event: b"}),
              (Items{"a|1", "a|2", "|3", "<end>"}))
        << "a name holds for its own event only; an event without data is not handed over";
    // "last" appears behind the marker, which shows that this framing holds data back until a
    // blank line or the end of the body. The name is empty because `event:y` was not read.
    EXPECT_EQ(read(F::Events, {"data:x", "event:y", "data: last"}), (Items{"<end>", "|last"}))
        << "fields without their space are not read; the body's end closes the open event";
    // Here data is handed over as soon as its line is read, with no name. Event lines go back to
    // the caller like plain text, while comments and blank lines are swallowed; the Cloud reader's
    // handling of an event line as text matches this.
    EXPECT_EQ(read(F::DataLines, {"data: 1", "event: a", ": note", "", "plain"}),
              (Items{"|1", "other:event: a", "other:plain", "<end>"}));
}

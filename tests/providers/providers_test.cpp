// Each provider against the loopback fake of its service: request shapes, whole and streamed replies,
// error statuses, broken-off streams and refused keys.
#include "drain.hpp"
#include "fakes/fake_model_services.hpp"
#include "providers/anthropic_provider.hpp"
#include "providers/cloud_provider.hpp"
#include "providers/gemini_provider.hpp"
#include "providers/ollama_provider.hpp"
#include "providers/openai_provider.hpp"
#include "providers/wire.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace velmora;
using namespace velmora::providers;
namespace vt = velmora::testing;
using vt::Reply;

namespace {

const GenerationSettings agent_settings{2000, 0.7f, 0.9f};

// Joined text of a stream, or the first error as "!message".
using velmora::providers::testing::drain;

// Opens a stream and reads it to its end. Two exclamation marks mean that the stream could not be
// opened at all, one means that an error came as an item of an open stream, so the tests can tell
// the two failures apart.
std::string streamed(const LLMProvider& provider, GenerationInput input = {"Hi", {}}) {
    auto stream = provider.stream_generate(std::move(input), agent_settings);
    if (!stream)
        return "!!" + stream.error().message;
    return drain(**stream);
}

} // namespace

TEST(OllamaProvider, RequestBodies) {
    OllamaProvider provider({"http://x", "llama3"});
    // Bodies are compared as whole strings, which fixes the field order as well as the values.
    // Without images the `images` field is absent rather than an empty list.
    EXPECT_EQ(
        provider.request_body({"Hi", {}}, agent_settings, false),
        R"({"model":"llama3","prompt":"Hi","stream":false,"options":{"temperature":0.7,"num_predict":2000,"top_p":0.9}})");
    // Images go into the list as given, whether base64 text or a web address.
    EXPECT_EQ(
        provider.request_body({"Hi", {"aGk=", "https://i/x.png"}}, {10, 0.1f, 0.9f}, true),
        R"({"model":"llama3","prompt":"Hi","stream":true,"options":{"temperature":0.1,"num_predict":10,"top_p":0.9},"images":["aGk=","https://i/x.png"]})");
    // max_tokens is cut to its low 32 bits and read as signed.
    EXPECT_NE(provider.request_body({"", {}}, {0x1FFFFFFFFull, 1.0f, 1.0f}, false).find("\"num_predict\":-1"),
              std::string::npos);
}

TEST(OllamaProvider, WholeStreamedAndErrors) {
    vt::FakeOllama fake;
    // The same two pieces serve both ways of asking: joined in the whole reply, piece by piece in
    // the stream.
    fake.reply_with({" Hel", "lo \n"});
    OllamaProvider provider({fake.base(), "llama3"});
    auto whole = provider.generate({"Hi", {}}, agent_settings);
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_EQ(*whole, " Hello \n"); // unchanged, spaces and line ends included
    EXPECT_EQ(streamed(provider), " Hello \n");
    // Whole and streamed requests share one path; the `stream` field in the body tells them apart.
    ASSERT_EQ(fake.requests_to("/api/generate").size(), 2u);
    EXPECT_EQ(fake.requests_to("/api/generate")[0].header("content-type"), "application/json");

    // The address is not repaired: a trailing slash gives two.
    OllamaProvider slashed({fake.base() + "/", "llama3"});
    // The outcome of this call is not checked, just the target that the fake recorded for it.
    auto missing = slashed.generate({"Hi", {}}, agent_settings);
    EXPECT_EQ(fake.requests().back().target, "//api/generate");

    // One scripted reply answers both calls below, as the last reply repeats. The message is built
    // from the status line and leaves the body out, unlike the other services' errors, which quote
    // the body.
    fake.script("POST", "/api/generate", {Reply::json(R"({"error":"model 'x' not found"})", 404)});
    EXPECT_EQ(provider.generate({"Hi", {}}, agent_settings).error().message, "Ollama API error: 404 Not Found");
    EXPECT_EQ(streamed(provider), "!!Ollama API error: 404 Not Found");

    // The text is there but `done` is missing, and that is enough to fail the whole reply; the
    // stream reader refuses such a line too.
    fake.script("POST", "/api/generate", {Reply::json(R"({"response":"x"})")});
    EXPECT_NE(provider.generate({"Hi", {}}, agent_settings).error().message.find("error decoding response body"),
              std::string::npos);
}

TEST(OpenAIProvider, RequestShapes) {
    vt::FakeOpenAI fake;
    // Trailing slashes of the base address are cut, so three of them still give the plain path
    // below.
    OpenAIProvider provider({fake.api_base() + "///", "gpt-4o", ""});
    ASSERT_TRUE(provider.generate({"Hi", {}}, agent_settings));
    auto request = fake.requests().back();
    EXPECT_EQ(request.path, "/v1/chat/completions");
    // An empty key still sends the header; the server's parser trims the space after the word.
    EXPECT_EQ(request.header("authorization"), "Bearer");
    // With no image the content is a plain string. As soon as there is one, it becomes a list of
    // parts, as the cases below check.
    EXPECT_EQ(
        request.body,
        R"({"model":"gpt-4o","messages":[{"role":"user","content":"Hi"}],"temperature":0.7,"max_tokens":2000,"top_p":0.9,"stream":false})");

    struct ImageCase {
        std::string image;
        std::string url;
    };
    // A web address is passed on as it is, while bare base64 gets a JPEG data URL prefix. "htt" is
    // shorter than the scheme it resembles and must not be taken for an address.
    const ImageCase images[] = {
        {"https://example.com/a.png", "https://example.com/a.png"},
        {"aGVsbG8=", "data:image/jpeg;base64,aGVsbG8="},
        {"data:image/png;base64,AAA", "data:image/jpeg;base64,data:image/png;base64,AAA"},
        {"htt", "data:image/jpeg;base64,htt"},
    };
    for (auto& c : images) {
        auto body = nlohmann::json::parse(provider.request_body({"P", {c.image}}, agent_settings, true));
        auto& content = body["messages"][0]["content"];
        // The text part comes first and the image second; the size is asserted before either is
        // indexed.
        ASSERT_EQ(content.size(), 2u);
        // nlohmann::json keeps object keys sorted, so `text` comes before `type` here whatever
        // their order was in the body.
        EXPECT_EQ(content[0].dump(), R"({"text":"P","type":"text"})");
        EXPECT_EQ(content[1]["image_url"]["url"], c.url) << c.image;
    }
}

TEST(OpenAIProvider, WholeStreamedAndErrors) {
    vt::FakeOpenAI fake;
    // The last piece holds a two-byte UTF-8 letter, which must come through unchanged in both
    // modes.
    fake.reply_with({"Hel", "lo, ", "w\xC3\xB6rld"});
    OpenAIProvider provider({fake.api_base(), "gpt-4o", "sk-test"});
    EXPECT_EQ(*provider.generate({"Hi", {}}, agent_settings), "Hello, w\xC3\xB6rld");
    EXPECT_EQ(streamed(provider), "Hello, w\xC3\xB6rld");
    EXPECT_EQ(fake.requests().back().header("authorization"), "Bearer sk-test");

    const std::string error_doc = R"({"error":{"message":"Incorrect API key provided","code":"invalid_api_key"}})";
    fake.script("POST", "/v1/chat/completions", {Reply::json(error_doc, 401)});
    EXPECT_EQ(provider.generate({"Hi", {}}, agent_settings).error().message, "OpenAI API error: " + error_doc);
    // The refusal arrives as a status before any event, so stream_generate itself fails and the
    // text begins with two marks.
    EXPECT_EQ(streamed(provider), "!!OpenAI API error: " + error_doc);

    // An empty list of choices reads as valid JSON of the right shape and gets its own message. A
    // null content in the next reply does not fit the expected string, so that one fails while
    // decoding.
    fake.script("POST", "/v1/chat/completions", {Reply::json(R"({"choices":[]})")});
    EXPECT_EQ(provider.generate({"Hi", {}}, agent_settings).error().message,
              "OpenAI API error: the reply holds no choices");
    fake.script("POST", "/v1/chat/completions", {Reply::json(R"({"choices":[{"message":{"content":null}}]})")});
    EXPECT_NE(provider.generate({"Hi", {}}, agent_settings).error().message.find("error decoding response body"),
              std::string::npos);
}

TEST(AnthropicProvider, RequestShapes) {
    vt::FakeAnthropic fake;
    AnthropicProvider provider({fake.api_base(), "claude", "ak-1"});
    ASSERT_TRUE(provider.generate({"Hi", {}}, agent_settings));
    auto request = fake.requests().back();
    EXPECT_EQ(request.path, "/v1/messages");
    EXPECT_EQ(request.header("x-api-key"), "ak-1");
    EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
    // The key travels in `x-api-key` alone; the fake gives an empty string for a header that was
    // not sent.
    EXPECT_EQ(request.header("authorization"), "");
    // Content is a list of blocks even for text alone. top_p is left out of the body although the
    // settings carry it, and a whole request has no `stream` field.
    EXPECT_EQ(
        request.body,
        R"({"model":"claude","messages":[{"role":"user","content":[{"type":"text","text":"Hi"}]}],"max_tokens":2000,"temperature":0.7})");
    // The last 15 characters are exactly `,"stream":true}`: a comma, eight for the quoted name, a
    // colon, four for the value and the brace. The field is therefore added at the very end, and
    // for streams alone.
    EXPECT_EQ(provider.request_body({"", {}}, agent_settings, true)
                  .substr(provider.request_body({"", {}}, agent_settings, true).size() - 15),
              ",\"stream\":true}");

    struct ImageCase {
        std::string image, media_type, data;
    };
    // A data URL is split at `;base64,` into its media type and its data. With the separator
    // present twice, the data is the part between the two, "AAA", and the rest is dropped; with
    // nothing after it, the data is empty. Bare base64 is labelled as JPEG.
    const ImageCase images[] = {
        {"data:image/png;base64,iVBOR", "image/png", "iVBOR"},
        {"aGVsbG8=", "image/jpeg", "aGVsbG8="},
        {"data:image/gif;base64,AAA;base64,BBB", "image/gif", "AAA"},
        {"data:image/webp;base64,", "image/webp", ""},
        {"https://example.com/a.png", "image/jpeg", "https://example.com/a.png"},
    };
    for (auto& c : images) {
        // The same image is given twice, so the content holds three blocks: the text, then one per
        // image.
        auto body = nlohmann::json::parse(provider.request_body({"P", {c.image, c.image}}, agent_settings, false));
        auto& content = body["messages"][0]["content"];
        ASSERT_EQ(content.size(), 3u);
        EXPECT_EQ(content[1]["source"]["type"], "base64");
        EXPECT_EQ(content[1]["source"]["media_type"], c.media_type) << c.image;
        EXPECT_EQ(content[1]["source"]["data"], c.data) << c.image;
    }
}

TEST(AnthropicProvider, WholeStreamedAndErrors) {
    vt::FakeAnthropic fake;
    fake.reply_with({"Hel", "lo"});
    AnthropicProvider provider({fake.api_base(), "claude", "ak-1"});
    EXPECT_EQ(*provider.generate({"Hi", {}}, agent_settings), "Hello");
    EXPECT_EQ(streamed(provider), "Hello");

    fake.script("POST", "/v1/messages",
                {Reply::json(R"({"content":[{"type":"text","text":"A"},{"type":"text","text":"B"}]})")});
    // Of several text blocks the first one is the reply; "B" is not appended.
    EXPECT_EQ(*provider.generate({"Hi", {}}, agent_settings), "A");
    // Every block has to read, even those whose text would not be used: the second one lacks
    // `text`, and the whole reply fails despite a good first block.
    fake.script("POST", "/v1/messages",
                {Reply::json(R"({"content":[{"type":"text","text":"A"},{"type":"tool_use"}]})")});
    EXPECT_NE(provider.generate({"Hi", {}}, agent_settings).error().message.find("error decoding"), std::string::npos);
    // An empty list decodes well but leaves nothing to return, so it gets a message of its own.
    fake.script("POST", "/v1/messages", {Reply::json(R"({"content":[]})")});
    EXPECT_EQ(provider.generate({"Hi", {}}, agent_settings).error().message,
              "Anthropic API error: the reply holds no content");

    const std::string error_doc =
        R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})";
    fake.script("POST", "/v1/messages", {Reply::json(error_doc, 401)});
    EXPECT_EQ(provider.generate({"Hi", {}}, agent_settings).error().message, "Anthropic API error: " + error_doc);
}

TEST(GeminiProvider, RequestShapes) {
    vt::FakeGemini fake;
    // The fake keeps its replies per model, so this name must match the one given to the provider.
    fake.reply_with("gemini-pro", {"ok"});
    GoogleGeminiProvider provider({fake.api_base(), "gemini-pro", "g-key"});
    ASSERT_TRUE(provider.generate({"Hi", {"data:image/png;base64,AAA"}}, agent_settings));
    auto request = fake.requests().back();
    // The model is part of the path and the key is a query parameter, where the other services
    // take the one in the body and the other in a header.
    EXPECT_EQ(request.path, "/v1beta/models/gemini-pro:generateContent");
    EXPECT_EQ(request.query.at("key"), "g-key");
    // Nothing in the body says whether the reply is to be streamed; the method name after the
    // colon in the path decides that.
    EXPECT_EQ(
        request.body,
        R"({"contents":[{"role":"user","parts":[{"text":"Hi"},{"inline_data":{"mimeType":"image/png","data":"AAA"}}]}],"generationConfig":{"temperature":0.7,"maxOutputTokens":2000,"topP":0.9}})");
    EXPECT_EQ(streamed(provider), "ok");
    EXPECT_EQ(fake.requests().back().path, "/v1beta/models/gemini-pro:streamGenerateContent");

    // Model and key cannot reach into the path or the query.
    GoogleGeminiProvider hostile({"https://g.test/v1beta", "../x?y", "k&alt=sse"});
    // The slash becomes %2F and the question mark %3F, so "../x?y" stays one path segment even
    // though its dots are kept. In the key, & becomes %26 and = becomes %3D, so `alt=sse` does not
    // turn into a parameter of its own.
    EXPECT_EQ(hostile.endpoint(false), "https://g.test/v1beta/models/..%2Fx%3Fy:generateContent?key=k%26alt%3Dsse");
}

TEST(GeminiProvider, WholeReplies) {
    vt::FakeGemini fake;
    GoogleGeminiProvider provider({fake.api_base(), "m", "k"});
    struct Case {
        std::string body;
        std::string expected; // "!" + message prefix for failures
    };
    // The first candidate alone gives the reply, and content without parts counts as an empty
    // reply rather than a failure. With no candidates, the error quotes the prompt feedback if
    // there is some and the whole body otherwise. A part without text or a candidate without
    // content fails, although the stream reader lets a part without text pass in silence.
    const Case cases[] = {
        {R"({"candidates":[{"content":{"parts":[{"text":"first"}]}},{"content":{"parts":[{"text":"second"}]}}]})",
         "first"},
        {R"({"candidates":[{"content":{"role":"model"}}]})", ""},
        {"{}", "!Empty response from Gemini. Body: {}"},
        {R"({"promptFeedback":{"blockReason":"SAFETY"}})",
         R"(!Generation blocked or empty. Feedback: {"blockReason":"SAFETY"})"},
        {R"({"candidates":[{"content":{"parts":[{"text":"a"},{"inline_data":{}}]}}]})",
         "!Failed to parse Gemini response: "},
        {R"({"candidates":[{"finishReason":"SAFETY"}]})", "!Failed to parse Gemini response: "},
    };
    for (auto& c : cases) {
        fake.script("POST", vt::FakeGemini::whole_path("m"), {Reply::json(c.body)});
        auto reply = provider.generate({"Hi", {}}, agent_settings);
        if (c.expected.starts_with("!")) {
            ASSERT_FALSE(reply) << c.body;
            // Comparing the start alone leaves room for the JSON parser's own wording after the
            // fixed words. The mark is cut off first.
            EXPECT_TRUE(reply.error().message.starts_with(c.expected.substr(1))) << reply.error().message;
        } else {
            ASSERT_TRUE(reply) << c.body << ": " << reply.error().message;
            EXPECT_EQ(*reply, c.expected);
        }
    }
    // A failing status is reported with the full body and is not searched for candidates.
    fake.script("POST", vt::FakeGemini::whole_path("m"), {Reply::json(R"({"error":{"code":400}})", 400)});
    EXPECT_EQ(provider.generate({"Hi", {}}, agent_settings).error().message,
              R"(Gemini API error: {"error":{"code":400}})");
}

TEST(GeminiProvider, PrettyPrintedStream) {
    vt::FakeGemini fake;
    fake.reply_with("m", {"one ", "two ", "three"}, true);
    GoogleGeminiProvider provider({fake.api_base(), "m", "k"});
    // The joined text is what counts here, not how it was divided into items; the decoder tests
    // check that division.
    EXPECT_EQ(streamed(provider), "one two three");
}

TEST(Providers, KeysAndModelsWithControlCharactersAreRefusedBeforeSending) {
    vt::FakeOpenAI openai;
    vt::FakeAnthropic anthropic;
    vt::FakeGemini gemini;
    vt::FakeOllama ollama;
    // Put into a header unchanged, the line break would end the header line and turn the rest of
    // the key into a second header.
    const std::string key = "sk-secret\r\nX-Evil: 1";
    // The first of each pair names the value that must be refused, which selects the expected
    // message below.
    std::vector<std::pair<std::string, std::unique_ptr<LLMProvider>>> providers;
    providers.emplace_back("key", std::make_unique<OpenAIProvider>(ServiceTarget{openai.api_base(), "m", key}));
    providers.emplace_back("key", std::make_unique<AnthropicProvider>(ServiceTarget{anthropic.api_base(), "m", key}));
    providers.emplace_back("key", std::make_unique<GoogleGeminiProvider>(ServiceTarget{gemini.api_base(), "m", key}));
    // Besides line breaks, a tab and the delete character 0x7F are tried. Ollama takes no key, so
    // its model name is the one value to check.
    providers.emplace_back("model", std::make_unique<OpenAIProvider>(ServiceTarget{openai.api_base(), "gpt\n4", "k"}));
    providers.emplace_back("model",
                           std::make_unique<GoogleGeminiProvider>(ServiceTarget{gemini.api_base(), "gem\tini", "k"}));
    providers.emplace_back("model", std::make_unique<OllamaProvider>(ServiceTarget{ollama.base(), "llama\x7f"}));
    for (auto& [what, provider] : providers) {
        auto whole = provider->generate({"Hi", {}}, agent_settings);
        ASSERT_FALSE(whole);
        EXPECT_EQ(whole.error().message,
                  what == "key" ? "Invalid API key: it contains line breaks or other control characters"
                                : "Invalid model name: it contains line breaks or other control characters");
        // Both ways of asking must refuse; a check in generate alone would let the stream request
        // through.
        EXPECT_FALSE(provider->stream_generate({"Hi", {}}, agent_settings));
    }
    // Empty request lists show that the refusal came before anything was sent, not as an answer
    // from the service.
    EXPECT_TRUE(openai.requests().empty());
    EXPECT_TRUE(anthropic.requests().empty());
    EXPECT_TRUE(gemini.requests().empty());
    EXPECT_TRUE(ollama.requests().empty());
}

TEST(Providers, ConnectionFailuresNeverCarryTheKey) {
    // A port nobody listens on: bind a fake and stop it.
    std::string dead;
    {
        vt::FakeService gone;
        // The address is copied out before the fake goes out of scope, so it can still be used
        // once nothing answers there.
        dead = gone.base();
    }
    // Gemini matters most here: its key is part of the request address, which a transport error
    // could easily quote.
    GoogleGeminiProvider gemini({dead + "/v1beta", "m", "super-secret-key"});
    auto failed = gemini.generate({"Hi", {}}, agent_settings);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message.find("super-secret-key"), std::string::npos) << failed.error().message;
    EXPECT_TRUE(failed.error().message.starts_with("error sending request")) << failed.error().message;
    OpenAIProvider openai({dead + "/v1", "m", "super-secret-key"});
    auto stream = openai.stream_generate({"Hi", {}}, agent_settings);
    // A failed connection is reported by stream_generate itself, not by the first item of a
    // stream.
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().message.find("super-secret-key"), std::string::npos);
    EXPECT_TRUE(stream.error().message.starts_with("error sending request")) << stream.error().message;

    // A server that echoes the key in its refusal gets it masked.
    vt::FakeAnthropic echo;
    echo.script("POST", "/v1/messages", {Reply::json(R"({"error":"bad key super-secret-key"})", 401)});
    // The service's text stays readable and keeps its JSON form; just the key inside it is
    // replaced.
    EXPECT_EQ(AnthropicProvider({echo.api_base(), "m", "super-secret-key"})
                  .generate({"Hi", {}}, agent_settings)
                  .error()
                  .message,
              R"(Anthropic API error: {"error":"bad key [redacted]"})");
}

// A whole reply, or an error reply, that runs past the cap fails with our words and is not read on: the
// fake would send 300 MiB.
TEST(Providers, AWholeReplyPastTheCapIsAnErrorNotReadWhole) {
    // Sends an opening fragment and then a 1 MiB piece 300 times. The JSON string is never closed,
    // which does not matter since the size check must end the reading before any parsing; that is
    // also why an Ollama-shaped opening serves for the other services.
    auto endless = [](int status) {
        Reply reply = Reply::stream({R"({"response":")", std::string(1 << 20, 'x')}, "application/json");
        reply.status = status;
        reply.repeat_last = 300;
        return reply;
    };
    // The opening fragment has 13 bytes, so 32 pieces already bring the reply past 32 MiB, far
    // short of the 300 on offer.
    const std::string refused = "The model's reply is larger than 32 MiB and was not read";
    vt::FakeOllama ollama;
    OllamaProvider provider({ollama.base(), "llama3"});
    ollama.script("POST", "/api/generate", {endless(200)});
    EXPECT_EQ(provider.generate({"Hi", {}}, agent_settings).error().message, refused);
    vt::FakeGemini gemini;
    gemini.script("POST", vt::FakeGemini::whole_path("m"), {endless(200)});
    EXPECT_EQ(GoogleGeminiProvider({gemini.api_base(), "m", "k"}).generate({"Hi", {}}, agent_settings).error().message,
              refused);
    vt::FakeAnthropic anthropic;
    // Error bodies are read under the same cap. When one is too long, the message about the size
    // stands alone, without the usual service prefix.
    anthropic.script("POST", "/v1/messages", {endless(500)});
    EXPECT_EQ(AnthropicProvider({anthropic.api_base(), "m", "k"}).generate({"Hi", {}}, agent_settings).error().message,
              refused);
}

// Keys echoed in a service's error text are masked; a short key masks only where it stands alone, so the
// words around it stay readable, and a key that is part of the mask itself ends.
TEST(Providers, EchoedKeysAreMaskedWithoutGarblingTheMessage) {
    const struct {
        const char* name;
        std::string text;
        std::string key;
        std::string masked;
    } cases[] = {
        {"long key in JSON", R"({"error":"bad key sk-live-7f3a9c"})", "sk-live-7f3a9c",
         R"({"error":"bad key [redacted]"})"},
        {"long key inside a longer run", "token=xxsk-live-7f3a9cyy, again sk-live-7f3a9c", "sk-live-7f3a9c",
         "token=xx[redacted]yy, again [redacted]"},
        {"one-letter key", "Invalid API key: a. You can find your API key in your account.", "a",
         "Invalid API key: [redacted]. You can find your API key in your account."},
        {"short key inside words", "latest tests: key test refused (test)", "test",
         "latest tests: key [redacted] refused ([redacted])"},
        {"short key at both ends", "ab-ab", "ab", "[redacted]-[redacted]"},
        {"short key beside non-ASCII letters", "éab ab é", "ab", "éab [redacted] é"},
        {"short key next to digits", "4711 and 47 11", "47", "4711 and [redacted] 11"},
        {"key that is part of the mask", "key e: refused", "e", "key [redacted]: refused"},
        {"key that is the mask's word", "key redacted refused", "redacted", "key [redacted] refused"},
        {"no key", "bad key", "", "bad key"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mask_secret(c.text, c.key), c.masked) << c.name;
}

TEST(Providers, StreamBrokenOffIsAnErrorNotATruncation) {
    vt::FakeOpenAI openai;
    // One text event, after which the connection breaks instead of the reply ending properly.
    Reply dropped = Reply::stream({vt::openai_events({"Hel"})[1]});
    dropped.drop_after_pieces = true;
    openai.script("POST", "/v1/chat/completions", {dropped});
    OpenAIProvider provider({openai.api_base(), "m", "k"});
    auto stream = provider.stream_generate({"Hi", {}}, agent_settings);
    // Opening succeeds because the status arrives before the break; the failure can only show up
    // later, as an item.
    ASSERT_TRUE(stream);
    std::vector<std::string> items;
    // Two layers: an empty optional means the stream is over, and a present item holds either text
    // or an error.
    while (auto item = (*stream)->next())
        items.push_back(*item ? **item : "!" + item->error().message);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], "Hel");
    EXPECT_TRUE(items[1].starts_with("!Stream error: ")) << items[1];
    EXPECT_FALSE((*stream)->next()); // an ended stream stays ended

    vt::FakeOllama ollama;
    // The second piece is half a JSON line. After a break it must not be handled like a last line
    // without a line end, or the caller would see a parse error instead of the broken connection.
    Reply cut = Reply::stream({vt::ollama_line("a"), "{\"response\":\"b\""}, "application/x-ndjson");
    cut.drop_after_pieces = true;
    ollama.script("POST", "/api/generate", {cut});
    // drain returns the error in place of the text, so the "a" read before it does not show here.
    EXPECT_TRUE(streamed(OllamaProvider({ollama.base(), "m"})).starts_with("!Stream error: "));
    ollama.script("POST", "/api/generate", {cut});
    // A whole reply cut off midway is reported as a body that could not be decoded, with nothing
    // of the partial text returned.
    EXPECT_TRUE(OllamaProvider({ollama.base(), "m"})
                    .generate({"Hi", {}}, agent_settings)
                    .error()
                    .message.starts_with("error decoding response body"));
}

TEST(Providers, StreamedPiecesArriveBeforeTheReplyEnds) {
    // The second piece is held back until the first has reached the caller: reading must not wait for
    // the end of the reply.
    vt::FakeAnthropic fake;
    // Shared by the test and the fake's reply: the fake waits on it, and the test opens it.
    auto gate = std::make_shared<vt::Gate>();
    Reply slow = Reply::stream(vt::anthropic_events({"first", "second"}));
    slow.gate = gate;
    // Events from this index on are held back. The one carrying "first" comes before it, the one
    // carrying "second" does not.
    slow.hold_from = 3;
    fake.script("POST", "/v1/messages", {slow});
    AnthropicProvider provider({fake.api_base(), "m", "k"});
    auto stream = provider.stream_generate({"Hi", {}}, agent_settings);
    ASSERT_TRUE(stream);
    // A reader that collected the whole reply first would be stuck here, since the gate opens only
    // after this call has returned.
    auto first = (*stream)->next();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(**first, "first");
    gate->open();
    // The same stream goes on where it stopped, so what is left is the second piece without the
    // first.
    EXPECT_EQ(drain(**stream), "second");
}

/*
 * Reads provider configurations from JSON text, writes them back in a fixed field order, and
 * builds provider objects from them. Reader and writer are checked together: each kind is written,
 * read and written again, and the two texts must agree. The last test hands configurations
 * straight to create_provider with made-up service addresses, then casts the result to its
 * concrete class to see which implementation and address were chosen. It calls no generating
 * method on the providers it builds.
 */
#include "providers/anthropic_provider.hpp"
#include "providers/cloud_provider.hpp"
#include "providers/create_provider.hpp"
#include "providers/openai_provider.hpp"
#include "providers/provider_config.hpp"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::providers;

TEST(ProviderConfigReader, ReadsAndRefuses) {
    struct Case {
        const char* text;
        std::optional<ProviderConfig> config; // nullopt: the read fails with `message`
        // Searched for inside the error text, so the empty default accepts any failure; the
        // `ollama` row relies on that and gets its exact wording checked after the loop.
        const char* message = "";
    };
    const std::string seven = "expected one of `Ollama`, `OpenAI`, `Anthropic`, `GoogleGemini`, `OpenRouter`, "
                              "`OpenAICompatible`, `Cloud`";
    // Fields may come in any order, and a field the kind does not use is dropped, as `base_url` is
    // for Cloud. The array form is positional: the type, then the fields of that kind, so
    // GoogleGemini takes key and model and its address stays empty. Columns count from 1: the
    // OpenAI text is 31 characters long and the missing key is noticed at its closing brace.
    const Case cases[] = {
        {R"({"model":"m","type":"Cloud"})", ProviderConfig{ProviderKind::Cloud, "", "", "m"}},
        {R"({"type":"Cloud","model":"m","base_url":"x"})", ProviderConfig{ProviderKind::Cloud, "", "", "m"}},
        {R"({"type":"OpenAICompatible","api_key":"","base_url":"","model":""})",
         ProviderConfig{ProviderKind::OpenAICompatible, "", "", ""}},
        {R"( { "base_url" : "http://h:1/" , "type" : "Ollama", "model":"llama" } )",
         ProviderConfig{ProviderKind::Ollama, "", "http://h:1/", "llama"}},
        {R"(["GoogleGemini","k","g"])", ProviderConfig{ProviderKind::GoogleGemini, "k", "", "g"}},
        {R"({"type":"ollama","base_url":"x","model":"m"})", std::nullopt},
        {R"({"type":"OpenAI","model":"gpt"})", std::nullopt, "missing field `api_key` at line 1 column 31"},
        {"{}", std::nullopt, "missing field `type` at line 1 column 2"},
        {R"({"type":"Cloud","type":"Cloud","model":"m"})", std::nullopt, "duplicate field `type`"},
        {R"({"type":"Cloud","model":"a","model":"b"})", std::nullopt, "duplicate field `model`"},
        {R"({"type":"Cloud","model":5})", std::nullopt, "invalid type: integer `5`, expected a string"},
        {R"("Cloud")", std::nullopt, "expected internally tagged enum ProviderConfig at line 1 column 1"},
        {R"({"type":"Cloud","model":"m"} x)", std::nullopt, "trailing characters"},
    };
    for (auto& c : cases) {
        auto read = read_provider_config(c.text);
        if (c.config) {
            // Stops the test on a failed read, because the next line dereferences the result.
            ASSERT_TRUE(read) << c.text << ": " << read.error().message;
            EXPECT_EQ(*read, *c.config) << c.text;
        } else {
            ASSERT_FALSE(read) << c.text;
            EXPECT_NE(read.error().message.find(c.message), std::string::npos) << read.error().message;
        }
    }
    auto unknown = read_provider_config(R"({"type":"ollama","base_url":"x","model":"m"})");
    // Type names are case-sensitive. Column 9 is where the value starts, after the eight
    // characters `{"type":`.
    EXPECT_EQ(unknown.error().message, "unknown variant `ollama`, " + seven + " at line 1 column 9");
}

TEST(ProviderConfigWriter, CanonicalFormAndTypes) {
    EXPECT_EQ(write_provider_config({ProviderKind::Ollama, "", "http://localhost:11434", "llama3"}),
              R"({"type":"Ollama","base_url":"http://localhost:11434","model":"llama3"})");
    EXPECT_EQ(write_provider_config({ProviderKind::OpenAICompatible, "k", "b", "m"}),
              R"({"type":"OpenAICompatible","api_key":"k","base_url":"b","model":"m"})");
    // A key set on a Cloud configuration is left out of the text, since that kind stores the model
    // alone.
    EXPECT_EQ(write_provider_config({ProviderKind::Cloud, "ignored", "", "velmora-auto"}),
              R"({"type":"Cloud","model":"velmora-auto"})");
    // These identifiers differ from the type names in the JSON: GoogleGemini is written as
    // `GoogleGemini` but identified as `google_gemini`.
    const std::pair<ProviderKind, const char*> types[] = {
        {ProviderKind::Ollama, "ollama"},         {ProviderKind::OpenAI, "openai"},
        {ProviderKind::Anthropic, "anthropic"},   {ProviderKind::GoogleGemini, "google_gemini"},
        {ProviderKind::OpenRouter, "openrouter"}, {ProviderKind::OpenAICompatible, "openai_compatible"},
        {ProviderKind::Cloud, "cloud"},
    };
    for (auto [kind, type] : types) {
        EXPECT_EQ(provider_type(kind), type);
        // Every variant reads back from its own canonical form.
        ProviderConfig config{kind, "k", "b", "m"};
        auto back = read_provider_config(write_provider_config(config));
        ASSERT_TRUE(back);
        // Texts are compared rather than structs: Cloud loses "k" and "b" on writing, so the
        // struct read back would differ from the one written.
        EXPECT_EQ(write_provider_config(*back), write_provider_config(config));
    }
}

TEST(CreateProvider, ChoosesImplementationAndAddresses) {
    // Each service has its own host, so an endpoint built from the wrong entry shows up in the
    // comparison.
    ProviderEndpoints endpoints{"https://openai.test/v1",
                                "https://openrouter.test/api/v1",
                                "https://anthropic.test/v1",
                                "https://gemini.test/v1beta",
                                "https://cloud.test",
                                "",
                                ""};
    auto auth = std::make_shared<cloud::AuthManager>();

    // OpenRouter is served by OpenAIProvider, with the address from the endpoints; the
    // configuration's own `base_url` is ignored.
    auto openrouter = create_provider({ProviderKind::OpenRouter, "k", "https://elsewhere/", "m"}, auth,
                                      CloudEndpoint::Chat, endpoints);
    ASSERT_TRUE(openrouter);
    auto* openai = dynamic_cast<OpenAIProvider*>(openrouter->get());
    ASSERT_NE(openai, nullptr);
    EXPECT_EQ(openai->endpoint(), "https://openrouter.test/api/v1/chat/completions");

    // Here the configured address does count, and its trailing slashes are cut before the path is
    // added. An empty key and a null AuthManager are both accepted for this kind.
    auto compatible = create_provider({ProviderKind::OpenAICompatible, "", "http://local:8080/v1//", "m"}, nullptr,
                                      CloudEndpoint::Chat, endpoints);
    ASSERT_TRUE(compatible);
    EXPECT_EQ(dynamic_cast<OpenAIProvider*>(compatible->get())->endpoint(), "http://local:8080/v1/chat/completions");

    // The CloudEndpoint argument picks the request path of a Cloud provider.
    auto rewrite = create_provider({ProviderKind::Cloud, "", "", "m"}, auth, CloudEndpoint::Rewrite, endpoints);
    ASSERT_TRUE(rewrite);
    EXPECT_EQ(dynamic_cast<CloudProvider*>(rewrite->get())->endpoint_path(), "/ai/rewrite");

    EXPECT_NE(
        dynamic_cast<AnthropicProvider*>(
            create_provider({ProviderKind::Anthropic, "k", "", "m"}, nullptr, CloudEndpoint::Chat, endpoints)->get()),
        nullptr);

    // Cloud is refused at creation when no AuthManager is given, so the caller gets an error
    // instead of a provider.
    auto no_session = create_provider({ProviderKind::Cloud, "", "", "m"}, nullptr, CloudEndpoint::Chat, endpoints);
    ASSERT_FALSE(no_session);
    EXPECT_EQ(no_session.error().message, "AuthManager required for Cloud provider");
}

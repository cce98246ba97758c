// Loopback fakes of the language-model services, each speaking its documented wire format: the local
// model server (newline-delimited JSON), OpenAI-style chat completions (server-sent events), the Anthropic
// messages interface (named server-sent events), Gemini (a JSON array streamed over time) and the cloud
// API (line stream, bearer sessions with refresh, sign-in code exchange, images).
//
// reply_with(pieces) answers a whole request with the joined text in the service's reply shape and a
// streamed request with one event per piece, each piece its own HTTP chunk. For exact bytes (pieces cut
// at awkward places, errors half-way, dropped connections, slow replies) script the route directly.
//
// Control routes of their own (with velmora-fakes, see fake_service.hpp):
//   POST /__reply_with  {"pieces":["Once"," upon"]} as reply_with; the Gemini fake also takes "model"
//                       (required) and "pretty"
//   POST /__accept_token, /__expire_token  {"token":"…"}  the cloud fake's accept_token / expire_token
//   POST /__backup_replies  {"address":"address|without_file_key|junk",
//                            "upload":"keep|server_error|drop_connection"}  the cloud fake's backup_replies
//   POST /__image  {"reply":"url"|"empty_list"|"empty_url"|"busy"|"not_json","file":"a.png"}  the cloud
//                  fake's image_reply
//   POST /__sign_in  {"code":"…","token":"…"}  the cloud fake's set_sign_in: GET /auth/authorize then
//                    redirects to the redirect address with that code, which /auth/token exchanges
//   POST /__models  {"names":["llama3.2:3b", …]}  the Ollama fake's model_names
//   POST /__knowledge  {"reply":"answer"|"bad_gateway"|"no_choices"|"junk"}  the cloud fake's knowledge_reply
//   POST /__tavily  {"reply":"twelve"|"ten"|"duplicate"|"none"|"server_error"|"file_url","web":"http://…"}  the
//                   cloud fake's search_reply
//   POST /__answer_by_marker  {}  the Ollama fake's answer_by_marker
#pragma once

#include "fakes/fake_service.hpp"

#include <set>
#include <string>
#include <vector>

namespace velmora::testing {

// The wire formats, for tests that script exact bytes.
std::string ollama_line(const std::string& text, bool done = false);
std::vector<std::string> openai_events(const std::vector<std::string>& pieces);
std::string openai_completion(const std::string& text);
std::vector<std::string> anthropic_events(const std::vector<std::string>& pieces);
std::string anthropic_message(const std::string& text);
std::string gemini_response(const std::string& text);
// One element per line as the service sends it; pretty: each element spread over several lines.
std::vector<std::string> gemini_elements(const std::vector<std::string>& pieces, bool pretty = false);
std::vector<std::string> cloud_lines(const std::vector<std::string>& pieces);

class FakeOllama : public FakeService {
public:
    FakeOllama();
    void reply_with(std::vector<std::string> pieces);
    // Pull progress lines, each sent as its own chunk.
    void pull_lines(std::vector<std::string> lines);
    // The installed models GET /api/tags lists (readable from any origin); two small ones at first.
    void model_names(std::vector<std::string> names);
    // Answers "/api/generate" by the marker the prompt holds, as a research run asks:
    //   "Refined search query:"        the refined query in quotes: "\"refined: {question}\""
    //   "Respond with ONLY one word:"  "KNOWLEDGE" when the question holds "[knowledge]", else "Search."
    //   "Research Query:"              "Knowledge about {question}."
    //   "Content to analyze:"          "NOT_RELEVANT" for a page holding NOT_RELEVANT_PAGE, else "Summary of
    //                                  {first word} ({N} words)."
    // any other prompt                "Hello"
    void answer_by_marker();

protected:
    std::optional<Reply> control(const RecordedRequest& request) override;
};

// The maker's list of recommended local models as the release repository's raw-file service hands it out:
// GET /recommended_models.json answers a JSON array of {name, description, min_ram_gb, size_gb}. Its list
// is not the program's built-in one, so a test sees which of the two it was shown.
class FakeModelList : public FakeService {
public:
    static constexpr const char* list_path = "/recommended_models.json";
    FakeModelList();
};

class FakeOpenAI : public FakeService {
public:
    FakeOpenAI();
    // Base address with the "/v1" path, as the provider is given it.
    std::string api_base() const { return base() + "/v1"; }
    void reply_with(std::vector<std::string> pieces);

protected:
    std::optional<Reply> control(const RecordedRequest& request) override;
};

class FakeAnthropic : public FakeService {
public:
    FakeAnthropic();
    std::string api_base() const { return base() + "/v1"; }
    void reply_with(std::vector<std::string> pieces);

protected:
    std::optional<Reply> control(const RecordedRequest& request) override;
};

class FakeGemini : public FakeService {
public:
    FakeGemini();
    std::string api_base() const { return base() + "/v1beta"; }
    // Answers both model endpoints of the model.
    void reply_with(const std::string& model, std::vector<std::string> pieces, bool pretty = false);
    static std::string whole_path(const std::string& model) { return "/v1beta/models/" + model + ":generateContent"; }
    static std::string stream_path(const std::string& model) {
        return "/v1beta/models/" + model + ":streamGenerateContent";
    }

protected:
    std::optional<Reply> control(const RecordedRequest& request) override;
};

// The cloud API. Only tokens it issued (or was told to accept) pass; others get 401. A refresh with any
// token it issued, also an expired one, issues a new one.
class FakeCloud : public FakeService {
public:
    FakeCloud();
    void accept_token(const std::string& token);
    void expire_token(const std::string& token);
    // Answers every "/ai/..." generation path with these pieces (whole or streamed by the body's "stream").
    void reply_with(std::vector<std::string> pieces);
    // The sign-in: the code the authorisation step hands out (GET /auth/authorize redirects the browser
    // back with it) and the token it is exchanged for.
    void set_sign_in(std::string code, std::string token);
    std::string issued_token() const;

    // The research paths, for a valid session. "/ai/knowledge": an answer ("Cloud knowledge about the
    // question."), a 502, a list without choices, or junk. "/ai/tavily-search": twelve results on
    // `web_base` pages (article, words-49, irrelevant, rendered, words-199, words-200, not-found, latin1,
    // untitled, nested, hostile, equal), ten copies of the article, five of the script-rendered page, a list
    // with one address twice, none, a 500, or results with a file: address.
    enum class KnowledgeReply { Answer, BadGateway, NoChoices, Junk };
    enum class SearchReply { Twelve, Ten, FiveRendered, Duplicate, None, ServerError, FileUrl };
    void knowledge_reply(KnowledgeReply reply);
    void search_reply(SearchReply reply, std::string web_base);

    // The library backup. "/backup/presigned-url" answers a valid session with an upload address on this
    // fake ("/upload/N") and anyone else with 401; a PUT to that address is kept. Other answers on demand.
    enum class UploadAddressReply { Address, WithoutFileKey, Junk };
    enum class UploadReply { Keep, ServerError, DropConnection };
    void backup_replies(UploadAddressReply address, UploadReply upload);
    // The bodies of the kept uploads, oldest first.
    std::vector<std::string> uploads() const;

    // What "/ai/image" answers a valid session: {"images":[{"url":"{base}/files/{file}"}]}, or a list
    // without images, an empty address, a 500 "busy", or a body that is not JSON.
    enum class ImageReply { Url, EmptyList, EmptyUrl, Busy, NotJson };
    void image_reply(ImageReply reply, std::string file = "a.png");
    // GET /files/{name} serves the image hosting:
    //   a.png          image_bytes(), with its length
    //   missing.png    404 with an HTML page
    //   huge.png       max + 1 bytes with their length; huge-chunked.png the same streamed in 1 MiB pieces
    //                  without a length
    //   broken.png     half of image_bytes(), then the connection drops
    //   to-file.png, to-ftp.png  302 to a file: and an ftp: address
    //   moved.png      302 to "/files/a.png"; loop.png 302 to itself
    //   page.png       an HTML page of 200 bytes labelled image/png
    //   to-private.png, to-link-local.png, to-mapped.png  302 to http://10.0.0.7/, http://169.254.169.254/ and
    //                  http://[::ffff:192.168.1.1]/
    static std::string image_bytes();
    static constexpr std::size_t huge_image_bytes = 10'485'760 + 1;

protected:
    std::optional<Reply> control(const RecordedRequest& request) override;

private:
    void research_routes();
    Reply knowledge_answer() const;

    mutable std::mutex m_tokens_mutex;
    std::set<std::string> m_valid;
    std::set<std::string> m_known;
    int m_issued = 0;
    std::string m_last_issued;
    std::string m_code;
    std::string m_sign_in_token;
    UploadAddressReply m_address_reply = UploadAddressReply::Address;
    UploadReply m_upload_reply = UploadReply::Keep;
    int m_upload_count = 0;
    std::vector<std::string> m_uploads;
    ImageReply m_image_reply = ImageReply::Url;
    KnowledgeReply m_knowledge_reply = KnowledgeReply::Answer;
    SearchReply m_search_reply = SearchReply::Twelve;
    std::string m_search_web_base = "http://127.0.0.1:9";
    std::string m_image_file = "a.png";
};

} // namespace velmora::testing

/*
 * Plays the model providers and the cloud service over HTTP. Free functions shape pieces of text
 * into a provider's wire format, and the fakes register routes that answer with them, whole or
 * streamed. Tests choose the answers through methods such as reply_with; scripts reach the same
 * methods through the "/__" paths that the control methods read. FakeCloud adds sessions, sign-in,
 * images, backups and research: its handlers read the current settings and token sets under
 * m_tokens_mutex when a request comes in, so a changed setting applies from the next request on.
 */
#include "fakes/fake_model_services.hpp"

#include "common/http_client.hpp"

#include "common/result.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

namespace velmora::testing {

using nlohmann::ordered_json;

namespace {

std::string joined(const std::vector<std::string>& pieces) {
    std::string out;
    for (auto& piece : pieces)
        out += piece;
    return out;
}

bool wants_stream(const RecordedRequest& request) {
    // Parsing with exceptions off yields a discarded value for bad JSON, which is not an object. A
    // malformed body and a missing stream field therefore both mean one whole answer.
    auto body = ordered_json::parse(request.body, nullptr, false);
    return body.is_object() && body.value("stream", false);
}

std::string bearer_of(const RecordedRequest& request) {
    auto value = request.header("authorization");
    // rfind with position 0 tests only the start of the value: "Bearer abc" gives "abc", and a
    // header with another scheme gives an empty token.
    return value.rfind("Bearer ", 0) == 0 ? value.substr(7) : std::string();
}

// The body of a "/__reply_with" call, or why it cannot be read.
struct ReplyWith {
    std::vector<std::string> pieces;
    // The whole parsed call, kept so that a fake can read further fields of its own, as FakeGemini
    // does with model and pretty.
    ordered_json body;
};

// Has three outcomes: nullopt when the request is some other call, an error when it is this call
// but cannot be used, and otherwise the pieces with the full body.
std::optional<Result<ReplyWith>> reply_with_call(const RecordedRequest& request) {
    if (request.method != "POST" || request.path != "/__reply_with")
        return std::nullopt;
    auto body = ordered_json::parse(request.body, nullptr, false);
    // The order of the tests matters: body["pieces"] on a non-const object would insert a null for
    // a missing key, so contains comes first.
    if (!body.is_object() || !body.contains("pieces") || !body["pieces"].is_array())
        return fail(R"(/__reply_with needs {"pieces":["…", …]})");
    ReplyWith call{{}, body};
    for (auto& piece : body["pieces"]) {
        if (!piece.is_string())
            return fail("/__reply_with: every piece is a string");
        call.pieces.push_back(piece.get<std::string>());
    }
    return call;
}

// Serves "/__reply_with" by handing the pieces to `apply`.
template<class Apply>
std::optional<Reply> serve_reply_with(const RecordedRequest& request, Apply apply) {
    // The outer optional tells whether the request is this call, the inner Result whether it could
    // be read; hence *call for the check and **call for the value.
    auto call = reply_with_call(request);
    if (!call)
        return std::nullopt;
    if (!*call)
        return control_error(call->error().message);
    // apply returns a message to refuse the call, or nullopt once it has taken the pieces.
    if (auto refused = apply(**call))
        return control_error(*refused);
    return control_ok();
}

// "/__reply_with" of a fake whose reply_with takes the pieces alone.
template<class Fake>
std::optional<Reply> serve_pieces(const RecordedRequest& request, Fake& fake) {
    // These fakes have nothing further to check, so the call is not refused here. An empty pieces
    // array is accepted too and gives an answer without text.
    return serve_reply_with(request, [&fake](ReplyWith& call) -> std::optional<std::string> {
        fake.reply_with(std::move(call.pieces));
        return std::nullopt;
    });
}

// Takes the location as written, absolute or relative, without checking it; the file routes below
// rely on that for other schemes, private addresses and a loop.
Reply redirect_to(std::string location) {
    Reply reply = Reply::text("", 302);
    reply.headers.emplace_back("Location", std::move(location));
    return reply;
}

// The image host's files; the large bodies are made only when asked for.
void serve_image_files(FakeService& fake) {
    // make is a plain function pointer, so the lambdas passed below cannot capture anything.
    auto file = [&fake](const std::string& name, Reply (*make)()) {
        fake.on("GET", "/files/" + name, [make](const RecordedRequest&) { return make(); });
    };
    file("a.png", [] {
        Reply image = Reply::text(FakeCloud::image_bytes());
        image.content_type = "image/png";
        return image;
    });
    file("missing.png", [] {
        Reply missing = Reply::text("<!DOCTYPE html><html><body><h1>404 Not Found</h1></body></html>", 404);
        missing.content_type = "text/html";
        return missing;
    });
    // The body is handed over in one string, while huge-chunked.png below queues the same number
    // of bytes as pieces, so a size limit can be tried against both ways of sending.
    file("huge.png", [] {
        Reply huge = Reply::text(std::string(FakeCloud::huge_image_bytes, 'x'));
        huge.content_type = "image/png";
        return huge;
    });
    file("huge-chunked.png", [] {
        constexpr std::size_t piece = 1 << 20;
        Reply huge = Reply::stream({}, "image/png");
        // The last piece is cut to what is left, so the total is exactly huge_image_bytes even if
        // that is no multiple of 1 MiB: 2.5 MiB would go out as 1, 1 and 0.5.
        for (std::size_t sent = 0; sent < FakeCloud::huge_image_bytes; sent += piece)
            huge.pieces.push_back(std::string(std::min(piece, FakeCloud::huge_image_bytes - sent), 'x'));
        return huge;
    });
    file("broken.png", [] {
        auto bytes = FakeCloud::image_bytes();
        // Only the first half of the bytes is queued, with drop_after_pieces set in place of a
        // normal end, so the client has a plausible start of an image and must notice that the
        // rest is absent.
        Reply broken = Reply::stream({bytes.substr(0, bytes.size() / 2)}, "image/png");
        broken.drop_after_pieces = true;
        return broken;
    });
    // These two leave HTTP: a client that followed them blindly would open a local file or speak
    // another protocol.
    file("to-file.png", [] { return redirect_to("file:///etc/passwd"); });
    file("to-ftp.png", [] { return redirect_to("ftp://127.0.0.1/files/a.png"); });
    // A relative location that ends at a good image, so a client must resolve it against the
    // address it asked for.
    file("moved.png", [] { return redirect_to("/files/a.png"); });
    // Points at itself, so a client that follows redirects needs a limit to finish.
    file("loop.png", [] { return redirect_to("/files/loop.png"); });
    // The content type claims a PNG while the body is an HTML page, so only a look at the bytes
    // tells that no image came.
    file("page.png", [] {
        Reply page = Reply::text("<!DOCTYPE html><html><head><title>Router</title></head><body>" +
                                 std::string(123, 'x') + "</body></html>");
        page.content_type = "image/png";
        return page;
    });
    file("to-private.png", [] { return redirect_to("http://10.0.0.7/a.png"); });
    file("to-link-local.png", [] { return redirect_to("http://169.254.169.254/latest/meta-data/"); });
    file("to-mapped.png", [] { return redirect_to("http://[::ffff:192.168.1.1]/a.png"); });
}

} // namespace

// Gives one NDJSON record: dump() without indentation puts no line breaks in the object, so the
// added newline is its only one and marks its end.
std::string ollama_line(const std::string& text, bool done) {
    return ordered_json{{"model", "m"}, {"response", text}, {"done", done}}.dump() + "\n";
}

std::vector<std::string> openai_events(const std::vector<std::string>& pieces) {
    std::vector<std::string> out;
    // In these initialisers a list of key-value pairs becomes an object, and one more pair of
    // braces makes an array. This event reads {"choices":[{"delta":{"role":"assistant"}}]}: it has
    // no content, so a client must accept a delta without text.
    out.push_back("data: " + ordered_json{{"choices", {{{"delta", {{"role", "assistant"}}}}}}}.dump() + "\n\n");
    for (auto& piece : pieces)
        out.push_back("data: " + ordered_json{{"choices", {{{"delta", {{"content", piece}}}}}}}.dump() + "\n\n");
    // The end marker is not JSON, so a client has to recognise it before parsing the data.
    out.push_back("data: [DONE]\n\n");
    return out;
}

// The whole answer carries its text in message.content, where the streamed events use
// delta.content.
std::string openai_completion(const std::string& text) {
    return ordered_json{{"id", "c1"},
                        {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}}}}}
        .dump();
}

// The event's name stands both on its event line and in the type field of its data, and the two
// must stay equal. The stream ends with a message_stop event instead of a [DONE] marker.
std::vector<std::string> anthropic_events(const std::vector<std::string>& pieces) {
    std::vector<std::string> out;
    out.push_back("event: message_start\ndata: {\"type\":\"message_start\"}\n\n");
    out.push_back("event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0}\n\n");
    for (auto& piece : pieces)
        out.push_back(
            "event: content_block_delta\ndata: " +
            ordered_json{{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", piece}}}}.dump() +
            "\n\n");
    out.push_back("event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n");
    return out;
}

std::string anthropic_message(const std::string& text) {
    return ordered_json{{"id", "msg_1"}, {"content", {{{"type", "text"}, {"text", text}}}}}.dump();
}

std::string gemini_response(const std::string& text) {
    return ordered_json{{"candidates", {{{"content", {{"role", "model"}, {"parts", {{{"text", text}}}}}}}}}}.dump();
}

// The pieces form one JSON array between them, and with two or more no single one is a complete
// array: "a" and "b" go out as "[" with the first element, then a comma, a line break and the
// second, then "]". A client has to find the element borders itself; with pretty the elements
// contain line breaks, so splitting at lines does not work.
std::vector<std::string> gemini_elements(const std::vector<std::string>& pieces, bool pretty) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // gemini_response returns finished text, so it is parsed again to be written with or
        // without indentation.
        auto element = ordered_json::parse(gemini_response(pieces[i]));
        std::string text = pretty ? element.dump(2) : element.dump();
        out.push_back((i == 0 ? "[" : ",\r\n") + text);
    }
    // With no pieces the loop has not written the opening bracket, so both brackets are sent here.
    out.push_back(pieces.empty() ? "[]" : "]");
    return out;
}

// A line ends with a single newline, not with the blank line that closes a server-sent event, so a
// client that waits for blank lines would not see the pieces one by one.
std::vector<std::string> cloud_lines(const std::vector<std::string>& pieces) {
    std::vector<std::string> out;
    for (auto& piece : pieces)
        out.push_back("data: " + ordered_json{{"text", piece}}.dump() + "\n");
    out.push_back("data: [DONE]\n");
    return out;
}

FakeOllama::FakeOllama() {
    reply_with({"Hello"});
    on("GET", "/api/version", [](const RecordedRequest&) { return Reply::json(R"({"version":"0.5.7"})"); });
    pull_lines({R"({"status":"success"})"});
    model_names({"llama3.2:3b", "gemma3:4b"});
}

void FakeOllama::model_names(std::vector<std::string> names) {
    // Starting from an explicit array makes an empty list of names come out as [] instead of null.
    ordered_json models = ordered_json::array();
    for (auto& name : names)
        models.push_back({{"name", name}, {"model", name}});
    // The body is built once and captured by value, so the handler reads no member of the fake and
    // needs no lock.
    on("GET", "/api/tags", [body = ordered_json{{"models", models}}.dump()](const RecordedRequest&) {
        // A page of another origin (the program's own) reads the list, as the real server lets it.
        Reply reply = Reply::json(body);
        reply.headers.emplace_back("Access-Control-Allow-Origin", "*");
        return reply;
    });
}

void FakeOllama::reply_with(std::vector<std::string> pieces) {
    // With the pieces "Hel" and "lo" a streaming request gets three lines: the two pieces with
    // done false, then an empty text with done true. Otherwise one line holds "Hello" with done
    // true.
    on("POST", "/api/generate", [pieces](const RecordedRequest& request) {
        if (!wants_stream(request))
            return Reply::json(ollama_line(joined(pieces), true));
        std::vector<std::string> lines;
        for (auto& piece : pieces)
            lines.push_back(ollama_line(piece));
        lines.push_back(ollama_line("", true));
        return Reply::stream(lines, "application/x-ndjson");
    });
}

std::optional<Reply> FakeOllama::control(const RecordedRequest& request) {
    if (request.method == "POST" && request.path == "/__models") {
        auto body = ordered_json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("names") || !body["names"].is_array())
            return control_error(R"(/__models needs {"names":["…"]})");
        // The names are collected and checked before model_names runs, so a bad entry leaves the
        // earlier list in place.
        std::vector<std::string> names;
        for (auto& name : body["names"]) {
            if (!name.is_string())
                return control_error(R"(/__models needs {"names":["…"]})");
            names.push_back(name.get<std::string>());
        }
        model_names(std::move(names));
        return control_ok();
    }
    // This call takes no arguments; a body sent with it is ignored.
    if (request.method == "POST" && request.path == "/__answer_by_marker") {
        answer_by_marker();
        return control_ok();
    }
    // Comes last: serve_pieces returns nullopt for a path it does not know, which is then the
    // answer for this fake as a whole.
    return serve_pieces(request, *this);
}

namespace {

// The text between the quotes after `label` in a prompt.
std::string quoted_after(const std::string& prompt, const std::string& label) {
    auto at = prompt.find(label + "\"");
    if (at == std::string::npos)
        return {};
    // Steps over the label and the opening quote, which is the extra 1.
    at += label.size() + 1;
    // The value ends at a quote that a line feed follows, so quotes inside it survive: a "b" c is
    // returned in full. Without such an end the rest of the prompt is returned.
    auto end = prompt.find("\"\n", at);
    return prompt.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Tells the prompts apart by fixed phrases, and the first match in this order decides. The phrases
// must follow the wording of the program's prompts: one that matches none of them gets "Hello",
// not an error.
std::string marker_answer(const std::string& prompt) {
    // The quotes are part of the answer's text, so the reader of a refined query has to deal with
    // them.
    if (prompt.find("Refined search query:") != std::string::npos)
        return "\"refined: " + quoted_after(prompt, "The writer asked: ") + "\"";
    // A test steers this choice by writing [knowledge] into its query. The other answer has mixed
    // case and a full stop, so the reader cannot rely on a bare upper-case word.
    if (prompt.find("Respond with ONLY one word:") != std::string::npos)
        return quoted_after(prompt, "Query: ").find("[knowledge]") != std::string::npos ? "KNOWLEDGE" : "Search.";
    if (prompt.find("Research Query:") != std::string::npos)
        return "Knowledge about " + quoted_after(prompt, "Research Query: ") + ".";
    if (auto at = prompt.find("Content to analyze:\n"); at != std::string::npos) {
        // 20 is the length of the label with its line feed and must change with it. If "Your
        // task:" is not found, the count becomes a huge number and substr stops at the end of the
        // prompt.
        auto content = prompt.substr(at + 20, prompt.find("\n\nYour task:", at) - at - 20);
        if (content.find("NOT_RELEVANT_PAGE") != std::string::npos)
            return "NOT_RELEVANT";
        // Counts spaces and adds one, so the words must be parted by single spaces: "alpha beta
        // gamma" gives "Summary of alpha (3 words).". The number shows a test how much of a page
        // reached the model.
        auto words = std::count(content.begin(), content.end(), ' ') + (content.empty() ? 0 : 1);
        return "Summary of " + content.substr(0, content.find(' ')) + " (" + std::to_string(words) + " words).";
    }
    return "Hello";
}

} // namespace

// The answer is worked out from the prompt of the request at hand, not fixed in advance. A body
// that is not a JSON object counts as an empty prompt and gets "Hello". A streamed answer is sent
// in one line, followed by the done line.
void FakeOllama::answer_by_marker() {
    on("POST", "/api/generate", [](const RecordedRequest& request) {
        auto body = ordered_json::parse(request.body, nullptr, false);
        std::string prompt = body.is_object() ? body.value("prompt", std::string()) : std::string();
        auto answer = marker_answer(prompt);
        if (!wants_stream(request))
            return Reply::json(ollama_line(answer, true));
        return Reply::stream({ollama_line(answer), ollama_line("", true)}, "application/x-ndjson");
    });
}

void FakeOllama::pull_lines(std::vector<std::string> lines) {
    // Callers pass bare JSON objects; the newline that parts the records is added here.
    for (auto& line : lines)
        line += "\n";
    on("POST", "/api/pull", [lines](const RecordedRequest&) { return Reply::stream(lines, "application/x-ndjson"); });
}

FakeModelList::FakeModelList() {
    // The adjacent raw strings join into one JSON array, and their borders fall inside the
    // objects, so an entry spans two literals.
    on("GET", list_path, [](const RecordedRequest&) {
        return Reply::json(R"([{"name":"qwen2.5:3b","description":"A list model of the fake.","min_ram_gb":4,)"
                           R"("size_gb":1.9},{"name":"mistral","description":"Solid all-rounder (7B).",)"
                           R"("min_ram_gb":8,"size_gb":4.1}])",
                           200);
    });
}

FakeOpenAI::FakeOpenAI() {
    reply_with({"Hello"});
}

// The handler picks the form from the request's own stream flag, so one call here sets up both the
// whole and the streamed answer.
void FakeOpenAI::reply_with(std::vector<std::string> pieces) {
    on("POST", "/v1/chat/completions", [pieces](const RecordedRequest& request) {
        if (!wants_stream(request))
            return Reply::json(openai_completion(joined(pieces)));
        return Reply::stream(openai_events(pieces));
    });
}

std::optional<Reply> FakeOpenAI::control(const RecordedRequest& request) {
    return serve_pieces(request, *this);
}

FakeAnthropic::FakeAnthropic() {
    reply_with({"Hello"});
}

void FakeAnthropic::reply_with(std::vector<std::string> pieces) {
    // The same pieces serve both forms: joined into one text block, or one content_block_delta
    // event for a piece.
    on("POST", "/v1/messages", [pieces](const RecordedRequest& request) {
        if (!wants_stream(request))
            return Reply::json(anthropic_message(joined(pieces)));
        return Reply::stream(anthropic_events(pieces));
    });
}

std::optional<Reply> FakeAnthropic::control(const RecordedRequest& request) {
    return serve_pieces(request, *this);
}

// There is no default answer, because the path contains the model's name; reply_with has to be
// called for a model before that model answers.
FakeGemini::FakeGemini() = default;

std::optional<Reply> FakeGemini::control(const RecordedRequest& request) {
    return serve_reply_with(request, [this](ReplyWith& call) -> std::optional<std::string> {
        if (!call.body.contains("model") || !call.body["model"].is_string())
            return std::string("/__reply_with of the Gemini fake needs \"model\"");
        // A missing or non-boolean pretty counts as false, whereas a missing model refuses the
        // call.
        bool pretty =
            call.body.contains("pretty") && call.body["pretty"].is_boolean() && call.body["pretty"].get<bool>();
        reply_with(call.body["model"].get<std::string>(), std::move(call.pieces), pretty);
        return std::nullopt;
    });
}

// The path, not a flag in the body, decides between whole and streamed answers, so two routes are
// registered, and their handlers hold separate copies of the pieces.
void FakeGemini::reply_with(const std::string& model, std::vector<std::string> pieces, bool pretty) {
    on("POST", whole_path(model),
       [pieces](const RecordedRequest&) { return Reply::json(gemini_response(joined(pieces))); });
    on("POST", stream_path(model), [pieces, pretty](const RecordedRequest&) {
        return Reply::stream(gemini_elements(pieces, pretty), "application/json");
    });
}

FakeCloud::FakeCloud() {
    reply_with({"Hello"});
    research_routes();
    on("POST", "/auth/refresh", [this](const RecordedRequest& request) {
        std::lock_guard lock(m_tokens_mutex);
        // Looks in m_known, not in m_valid: an expired token has left m_valid but can still be
        // exchanged here, while one that was not accepted before gets 401.
        if (!m_known.count(bearer_of(request)))
            return Reply::json(R"({"error":"unknown session"})", 401);
        // The counter is raised before use, so a count of 0 gives "token-1".
        m_last_issued = "token-" + std::to_string(++m_issued);
        // The new token is added and the old one is not removed; to make the old one fail, call
        // expire_token.
        m_valid.insert(m_last_issued);
        m_known.insert(m_last_issued);
        return Reply::json(ordered_json{{"token", m_last_issued}, {"expires_in", 3600}}.dump());
    });
    // The authorisation page as a browser meets it: once a sign-in is set, it sends the browser straight
    // back to the redirect address with the code and the state it was given.
    on("GET", "/auth/authorize", [this](const RecordedRequest& request) {
        std::lock_guard lock(m_tokens_mutex);
        auto redirect = request.query.find("redirect_uri");
        auto state = request.query.find("state");
        // set_sign_in must have run with a code that is not empty. Both query values are checked
        // here because they are dereferenced below.
        if (m_code.empty() || redirect == request.query.end() || state == request.query.end())
            return Reply::text("no sign-in is set", 400);
        Reply back = Reply::text("", 302);
        // Encoding keeps characters such as & in the code or state from splitting the query. The
        // redirect address is used as received and should have no query of its own, since a "?" is
        // added to it.
        back.headers.emplace_back("Location", redirect->second + "?code=" + http::percent_encode(m_code) +
                                                  "&state=" + http::percent_encode(state->second));
        return back;
    });
    on("POST", "/auth/token", [this](const RecordedRequest& request) {
        std::lock_guard lock(m_tokens_mutex);
        auto form = request.body;
        // The form is searched as raw text and not decoded, so a test should set a code that needs
        // no percent-encoding. For code_verifier only its presence is tested.
        bool ok = !m_code.empty() && form.find("code=" + m_code) != std::string::npos &&
                  form.find("grant_type=authorization_code") != std::string::npos &&
                  form.find("code_verifier=") != std::string::npos;
        if (!ok)
            return Reply::json(R"({"error":"invalid_grant"})", 400);
        // The token becomes usable only now, and joining both sets lets it be refreshed later. The
        // code is not used up, so the same sign-in can be repeated.
        m_valid.insert(m_sign_in_token);
        m_known.insert(m_sign_in_token);
        return Reply::json(ordered_json{{"access_token", m_sign_in_token}, {"token_type", "Bearer"}}.dump());
    });
    on("POST", "/ai/image", [this](const RecordedRequest& request) {
        std::lock_guard lock(m_tokens_mutex);
        if (!m_valid.count(bearer_of(request)))
            return Reply::json(R"({"error":"unauthorized"})", 401);
        // The token is checked first, so an unknown or expired one gets 401 whichever reply is
        // set.
        switch (m_image_reply) {
        case ImageReply::Url:
            return Reply::json(ordered_json{{"images", {{{"url", base() + "/files/" + m_image_file}}}}}.dump());
        case ImageReply::EmptyList:
            return Reply::json(R"({"images":[]})");
        case ImageReply::EmptyUrl:
            return Reply::json(R"({"images":[{"url":""}]})");
        case ImageReply::Busy:
            return Reply::text("busy", 500);
        case ImageReply::NotJson:
            return Reply::text("<html>not json</html>");
        }
        // The cases above return, so only a value outside them gets here.
        return Reply::text("", 500);
    });
    on("POST", "/backup/presigned-url", [this](const RecordedRequest& request) {
        std::string path;
        bool with_key = false;
        {
            // The lock ends with this block, before on() registers the upload route; what is
            // needed afterwards is copied into path and with_key.
            std::lock_guard lock(m_tokens_mutex);
            if (!m_valid.count(bearer_of(request)))
                return Reply::json(R"({"error":"unauthorized"})", 401);
            // Returns before the counter moves and before a route is registered, so this reply
            // uses up no upload number.
            if (m_address_reply == UploadAddressReply::Junk)
                return Reply::json("<html>not json</html>");
            // A new path for an address keeps uploads apart: a count of 0 gives "/upload/1" and
            // the key "backups/upload/1".
            path = "/upload/" + std::to_string(++m_upload_count);
            with_key = m_address_reply == UploadAddressReply::Address;
        }
        // The query stands for the signature a real upload address carries.
        ordered_json reply{{"upload_url", base() + path + "?signature=s3cr3t"}};
        // Otherwise the field is left out altogether, not sent empty.
        if (with_key)
            reply["file_key"] = "backups" + path;
        // The outcome is read when the upload arrives, so a backup_replies call made after the
        // address was handed out still applies. The upload needs no bearer token.
        on("PUT", path, [this](const RecordedRequest& upload) {
            std::lock_guard lock(m_tokens_mutex);
            switch (m_upload_reply) {
            case UploadReply::ServerError:
                return Reply::text("storage unavailable", 500);
            case UploadReply::DropConnection: {
                Reply cut = Reply::stream({"partial"}, "text/plain");
                cut.drop_after_pieces = true;
                return cut;
            }
            case UploadReply::Keep:
                break;
            }
            // Only Keep gets this far; a refused or cut upload leaves no entry in m_uploads.
            m_uploads.push_back(upload.body);
            return Reply::text("", 200);
        });
        return Reply::json(reply.dump());
    });
    serve_image_files(*this);
}

// Sets both replies at once, so a caller who wants to change one has to pass the other again.
void FakeCloud::backup_replies(UploadAddressReply address, UploadReply upload) {
    std::lock_guard lock(m_tokens_mutex);
    m_address_reply = address;
    m_upload_reply = upload;
}

std::vector<std::string> FakeCloud::uploads() const {
    // Returns a copy made under the lock, so a test can read it while further uploads arrive.
    std::lock_guard lock(m_tokens_mutex);
    return m_uploads;
}

std::string FakeCloud::image_bytes() {
    // A PNG signature and bytes that are not text: NUL, high bytes, a line feed.
    static constexpr char bytes[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe\x00\x01\n end";
    // The length is passed because the bytes contain NULs, at which a plain C string would end;
    // the 1 taken off is the literal's own closing NUL.
    return std::string(bytes, sizeof bytes - 1);
}

// file is a bare name below /files/, such as "moved.png", and matters only with ImageReply::Url.
void FakeCloud::image_reply(ImageReply reply, std::string file) {
    std::lock_guard lock(m_tokens_mutex);
    m_image_reply = reply;
    m_image_file = std::move(file);
}

// The blocks check the body in full and then call the method a test would call directly. No lock
// is taken here, since those methods lock m_tokens_mutex themselves and it would be locked twice.
std::optional<Reply> FakeCloud::control(const RecordedRequest& request) {
    if (request.method == "POST" && (request.path == "/__accept_token" || request.path == "/__expire_token")) {
        auto body = ordered_json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("token") || !body["token"].is_string())
            return control_error(request.path + R"( needs {"token":"…"})");
        if (request.path == "/__accept_token")
            accept_token(body["token"].get<std::string>());
        else
            expire_token(body["token"].get<std::string>());
        return control_ok();
    }
    if (request.method == "POST" && request.path == "/__backup_replies") {
        // The names here are the ones a script sends; keep them in step with the list in the error
        // message below.
        static const std::map<std::string, UploadAddressReply> addresses{
            {"address", UploadAddressReply::Address},
            {"without_file_key", UploadAddressReply::WithoutFileKey},
            {"junk", UploadAddressReply::Junk}};
        static const std::map<std::string, UploadReply> uploads{{"keep", UploadReply::Keep},
                                                                {"server_error", UploadReply::ServerError},
                                                                {"drop_connection", UploadReply::DropConnection}};
        auto body = ordered_json::parse(request.body, nullptr, false);
        // Both fields may be left out: {} selects "address" and "keep". A body that is no object
        // is sent to end(), and so refused together with unknown names.
        auto address = body.is_object() ? addresses.find(body.value("address", "address")) : addresses.end();
        auto upload = body.is_object() ? uploads.find(body.value("upload", "keep")) : uploads.end();
        if (address == addresses.end() || upload == uploads.end())
            return control_error(
                R"(/__backup_replies needs {"address":"address|without_file_key|junk","upload":"keep|server_error|drop_connection"})");
        backup_replies(address->second, upload->second);
        return control_ok();
    }
    if (request.method == "POST" && request.path == "/__sign_in") {
        auto body = ordered_json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("code") || !body["code"].is_string() || !body.contains("token") ||
            !body["token"].is_string())
            return control_error(R"(/__sign_in needs {"code":"…","token":"…"})");
        set_sign_in(body["code"].get<std::string>(), body["token"].get<std::string>());
        return control_ok();
    }
    if (request.method == "POST" && request.path == "/__knowledge") {
        static const std::map<std::string, KnowledgeReply> replies{{"answer", KnowledgeReply::Answer},
                                                                   {"bad_gateway", KnowledgeReply::BadGateway},
                                                                   {"no_choices", KnowledgeReply::NoChoices},
                                                                   {"junk", KnowledgeReply::Junk}};
        auto body = ordered_json::parse(request.body, nullptr, false);
        auto reply = body.is_object() ? replies.find(body.value("reply", "")) : replies.end();
        if (reply == replies.end())
            return control_error(R"(/__knowledge needs {"reply":"answer|bad_gateway|no_choices|junk"})");
        knowledge_reply(reply->second);
        return control_ok();
    }
    if (request.method == "POST" && request.path == "/__tavily") {
        static const std::map<std::string, SearchReply> replies{{"twelve", SearchReply::Twelve},
                                                                {"ten", SearchReply::Ten},
                                                                {"five_rendered", SearchReply::FiveRendered},
                                                                {"duplicate", SearchReply::Duplicate},
                                                                {"none", SearchReply::None},
                                                                {"server_error", SearchReply::ServerError},
                                                                {"file_url", SearchReply::FileUrl}};
        auto body = ordered_json::parse(request.body, nullptr, false);
        auto reply = body.is_object() ? replies.find(body.value("reply", "")) : replies.end();
        // The lookup is tested first because it is end() for a body that is no object; contains
        // and body["web"] are thus reached only with an object.
        if (reply == replies.end() || !body.contains("web") || !body["web"].is_string())
            return control_error(
                R"(/__tavily needs {"reply":"twelve|ten|five_rendered|duplicate|none|server_error|file_url","web":"http://…"})");
        search_reply(reply->second, body["web"].get<std::string>());
        return control_ok();
    }
    if (request.method == "POST" && request.path == "/__image") {
        static const std::map<std::string, ImageReply> replies{{"url", ImageReply::Url},
                                                               {"empty_list", ImageReply::EmptyList},
                                                               {"empty_url", ImageReply::EmptyUrl},
                                                               {"busy", ImageReply::Busy},
                                                               {"not_json", ImageReply::NotJson}};
        auto body = ordered_json::parse(request.body, nullptr, false);
        // The type is tested before get and the name before replies.at below, both of which would
        // throw otherwise.
        if (!body.is_object() || !body.contains("reply") || !body["reply"].is_string() ||
            !replies.count(body["reply"].get<std::string>()) || (body.contains("file") && !body["file"].is_string()))
            return control_error(R"(/__image needs {"reply":"url|empty_list|empty_url|busy|not_json","file":"…"})");
        // The file name defaults to "a.png" and is not compared with the files that are served.
        image_reply(replies.at(body["reply"].get<std::string>()), body.value("file", std::string("a.png")));
        return control_ok();
    }
    return serve_pieces(request, *this);
}

void FakeCloud::accept_token(const std::string& token) {
    std::lock_guard lock(m_tokens_mutex);
    m_valid.insert(token);
    m_known.insert(token);
}

// Leaves the token in m_known: the services then answer 401 while /auth/refresh still takes it,
// which lets a test drive a client through a refresh.
void FakeCloud::expire_token(const std::string& token) {
    std::lock_guard lock(m_tokens_mutex);
    m_valid.erase(token);
}

// Gives the latest token from /auth/refresh; those from a sign-in or from accept_token are not
// recorded here.
std::string FakeCloud::issued_token() const {
    std::lock_guard lock(m_tokens_mutex);
    return m_last_issued;
}

// Does not accept the token yet; that happens when /auth/token sees the code.
void FakeCloud::set_sign_in(std::string code, std::string token) {
    std::lock_guard lock(m_tokens_mutex);
    m_code = std::move(code);
    m_sign_in_token = std::move(token);
}

void FakeCloud::knowledge_reply(KnowledgeReply reply) {
    std::lock_guard lock(m_tokens_mutex);
    m_knowledge_reply = reply;
}

// web_base goes without a closing slash, since "/pages/..." is appended to it.
void FakeCloud::search_reply(SearchReply reply, std::string web_base) {
    std::lock_guard lock(m_tokens_mutex);
    m_search_reply = reply;
    m_search_web_base = std::move(web_base);
}

// The research run's knowledge request (chat messages, not a prompt); the caller holds m_tokens_mutex.
Reply FakeCloud::knowledge_answer() const {
    // The failing cases break different layers: the status, the list of choices, and the JSON
    // itself.
    switch (m_knowledge_reply) {
    case KnowledgeReply::Answer:
        return Reply::json(
            R"({"id":"k1","choices":[{"index":0,"message":{"role":"assistant","content":"Cloud knowledge about the question."}}]})");
    case KnowledgeReply::BadGateway:
        return Reply::text("<html>bad gateway</html>", 502);
    case KnowledgeReply::NoChoices:
        return Reply::json(R"({"choices":[]})");
    case KnowledgeReply::Junk:
        return Reply::text("<html>not json</html>");
    }
    return Reply::text("", 500);
}

void FakeCloud::research_routes() {
    on("POST", "/ai/tavily-search", [this](const RecordedRequest& request) {
        std::lock_guard lock(m_tokens_mutex);
        if (!m_valid.count(bearer_of(request)))
            return Reply::json(R"({"error":"session expired"})", 401);
        // A reference is enough, because the lock is held until the handler returns.
        const std::string& web = m_search_web_base;
        ordered_json results = ordered_json::array();
        auto add = [&](const std::string& url) { results.push_back({{"title", "t"}, {"url", url}, {"score", 0.5}}); };
        switch (m_search_reply) {
        case SearchReply::Twelve:
            for (std::string name : {"article", "words-49", "irrelevant", "rendered", "words-199", "words-200",
                                     "not-found", "latin1", "untitled", "nested", "hostile", "equal"})
                add(web + "/pages/" + name);
            break;
        case SearchReply::Ten:
            // The number in the query makes ten different addresses of the same page, so a client
            // that drops duplicates keeps them.
            for (int index = 0; index < 10; ++index)
                add(web + "/pages/article?n=" + std::to_string(index));
            break;
        case SearchReply::FiveRendered:
            for (int index = 0; index < 5; ++index)
                add(web + "/pages/rendered?n=" + std::to_string(index));
            break;
        case SearchReply::Duplicate:
            add(web + "/pages/article");
            // The same address twice, so a client that drops duplicates is left with one page.
            add(web + "/pages/article");
            break;
        case SearchReply::None:
            break;
        case SearchReply::ServerError:
            return Reply::text("busy", 500);
        case SearchReply::FileUrl:
            add(web + "/pages/article");
            // Follows a good result, so a client that skips the file address still has a page to
            // work with.
            add("file:///etc/passwd");
            break;
        }
        return Reply::json(ordered_json{{"query", "q"}, {"results", results}}.dump());
    });
}

void FakeCloud::reply_with(std::vector<std::string> pieces) {
    for (std::string path : {"/ai/chat", "/ai/rewrite", "/ai/research", "/ai/knowledge"}) {
        on("POST", path, [this, pieces](const RecordedRequest& request) {
            {
                // Covers the token check and knowledge_answer, which relies on its caller's lock.
                // The answers below use only the captured pieces and run without it.
                std::lock_guard lock(m_tokens_mutex);
                if (!m_valid.count(bearer_of(request)))
                    return Reply::json(R"({"error":"session expired"})", 401);
                auto body = ordered_json::parse(request.body, nullptr, false);
                // Chat messages mark the research run's request, which gets the reply set by
                // knowledge_reply, whole even if a stream was asked for. Without messages this
                // path answers with the pieces like the other three.
                if (request.path == "/ai/knowledge" && body.is_object() && body.contains("messages"))
                    return knowledge_answer();
            }
            if (!wants_stream(request))
                return Reply::json(ordered_json{{"text", joined(pieces)}}.dump());
            return Reply::stream(cloud_lines(pieces));
        });
    }
}

} // namespace velmora::testing

/*
 * Checks the cloud layer from the bottom up: the shared session, the API client's requests and
 * error texts, the readers of reply records, and the browser sign-in. The network cases talk to a
 * fake service whose recorded requests show what was really sent. For the sign-in, a Browser
 * helper receives the authorisation URL through the opener and visits the redirect from a second
 * thread while run() waits. A successful run puts the new token in the session; a failed one
 * leaves the old token there.
 */
#include "cloud/api_client.hpp"
#include "cloud/api_records.hpp"
#include "cloud/auth_manager.hpp"
#include "cloud/sign_in.hpp"
#include "fakes/fake_model_services.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <map>
#include <thread>

using namespace velmora;
using namespace velmora::cloud;
namespace vt = velmora::testing;
using vt::Reply;

TEST(AuthManager, SharedSessionAndLogout) {
    auto session = std::make_shared<AuthManager>();
    EXPECT_EQ(session->get_jwt(), std::nullopt);
    // Copies the shared_ptr and not the session, so a token set or cleared through either name is
    // seen through the other.
    auto copy = session;
    session->set_jwt("a");
    EXPECT_EQ(copy->get_jwt(), "a");
    copy->set_jwt("b");
    EXPECT_EQ(session->get_jwt(), "b");
    session->logout();
    session->logout(); // twice in a row is fine
    EXPECT_EQ(copy->get_jwt(), std::nullopt);
}

TEST(APIClient, RequestsAndImageGeneration) {
    vt::FakeCloud fake;
    APIClient api(fake.base());
    AuthManager session;
    EXPECT_EQ(api.request(http::Method::Post, "/ai/knowledge").url, fake.base() + "/ai/knowledge");
    // With no token the header is left out altogether; an empty bearer value is not sent.
    EXPECT_TRUE(api.authenticated_request(http::Method::Post, "/backup/presigned-url", session).headers.empty());

    // Without a session the request still goes out, without the header, and the refusal is reported.
    auto refused = api.generate_image_fal("a castle", session);
    EXPECT_EQ(refused.error().message, R"(Generation failed: {"error":"unauthorized"})");
    EXPECT_EQ(fake.requests().back().header("authorization"), "");
    EXPECT_EQ(fake.requests().back().body, R"({"prompt":"a castle"})");
    EXPECT_TRUE(fake.requests_to("/auth/refresh").empty()); // no refresh here, ever

    fake.accept_token("s1");
    session.set_jwt("s1");
    EXPECT_EQ(*api.generate_image_fal("a castle", session), fake.base() + "/files/a.png");
    // Two images come back and the client answers with the URL of the first.
    fake.script(
        "POST", "/ai/image",
        {Reply::json(R"({"images":[{"url":"https://images.example/1.png"},{"url":"https://images.example/2.png"}]})")});
    auto url = api.generate_image_fal("a castle", session);
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_EQ(*url, "https://images.example/1.png");
    EXPECT_EQ(fake.requests().back().header("authorization"), "Bearer s1");

    // A refused request quotes the reply body as it came, so status 500 with `busy` gives
    // `Generation failed: busy`. An accepted reply of the wrong shape is an invalid response
    // instead, while a well-formed but empty image list has a message of its own.
    const std::pair<Reply, std::string> cases[] = {
        {Reply::json(R"({"images":[]})"), "No image returned from generation service."},
        {Reply::json(R"({"images":[{"link":"a"}]})"), "Invalid response: error decoding response body"},
        {Reply::json("{}"), "Invalid response: error decoding response body"},
        {Reply::text("busy", 500), "Generation failed: busy"},
        {Reply::json(R"({"detail":"expired"})", 401), R"(Generation failed: {"detail":"expired"})"},
    };
    for (auto& [reply, expected] : cases) {
        fake.script("POST", "/ai/image", {reply});
        auto result = api.generate_image_fal("p", session);
        ASSERT_FALSE(result) << expected;
        // Only the start is compared, which leaves room for detail after the expected text.
        EXPECT_TRUE(result.error().message.starts_with(expected)) << result.error().message;
    }
    // Holds after the scripted 401 too: an expired token is reported to the caller and not
    // renewed.
    EXPECT_TRUE(fake.requests_to("/auth/refresh").empty());

    // The fake is destroyed at the end of the block, which leaves an address where its server no
    // longer listens. The request then fails before any HTTP status exists, and that is reported
    // as a network error.
    std::string dead;
    {
        vt::FakeService gone;
        dead = gone.base();
    }
    EXPECT_TRUE(APIClient(dead).generate_image_fal("p", session).error().message.starts_with("Network error: "));
}

TEST(APIRecords, ReadsTheReplyRecords) {
    using Reader = Result<std::vector<std::string>> (*)(std::string_view);
    // The readers share one signature, so a function pointer lets a single table drive them. Each
    // flattens its record into strings: message contents for chat, result URLs for the search,
    // image URLs for fal.
    struct Case {
        Reader reader;
        std::string body;
        std::vector<std::string> expected; // empty with `fails`
        bool fails = false;
    };
    const Case cases[] = {
        {read_chat_response, R"({"choices":[{"message":{"content":"x","role":"assistant"}}],"id":"1"})", {"x"}},
        {read_chat_response, R"({"choices":[{"index":0}]})", {}, true},
        {read_chat_response, R"({"choices":[[["y"]]]})", {"y"}}, // records as arrays of their fields
        {read_tavily_response,
         R"({"results":[{"url":"https://a","title":"A"},{"url":"https://b"}]})",
         {"https://a", "https://b"}},
        {read_tavily_response, R"({"results":[{"title":"A"}]})", {}, true},
        {read_fal_response, R"([[["u"]]])", {"u"}},
        {read_fal_response, "not json", {}, true},
    };
    for (auto& c : cases) {
        auto read = c.reader(c.body);
        if (c.fails) {
            ASSERT_FALSE(read) << c.body;
            EXPECT_TRUE(read.error().message.starts_with("error decoding response body: ")) << read.error().message;
        } else {
            ASSERT_TRUE(read) << c.body << ": " << read.error().message;
            EXPECT_EQ(*read, c.expected);
        }
    }
}

namespace {

// Splits at `&` and then at the first `=`, leaving the values percent-encoded: `/x?code=a&state=b`
// gives code=a and state=b. Text without a `?` is read from its start, because npos + 1 wraps to
// 0. A repeated name keeps its last value.
std::map<std::string, std::string> query_of(const std::string& url) {
    std::map<std::string, std::string> out;
    auto query = url.substr(url.find('?') + 1);
    std::size_t start = 0;
    while (start < query.size()) {
        auto amp = query.find('&', start);
        auto pair = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        auto eq = pair.find('=');
        out[pair.substr(0, eq)] = pair.substr(eq + 1);
        // After the last pair `start` becomes the size, which ends the loop; npos + 1 would wrap
        // to 0 and start over.
        start = amp == std::string::npos ? query.size() : amp + 1;
    }
    return out;
}

// Turns each `%XX` into its byte, so `%3A` becomes `:`; a `+` stays a plus. The text must have hex
// digits after every `%`, since std::stoi throws when it finds none.
std::string decode(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            // Skips the two digits; the loop's own step passes the `%`.
            i += 2;
        } else
            out += text[i];
    }
    return out;
}

// Plays the browser: after the authorisation page, it follows the redirect with whatever the test asks.
struct Browser {
    std::string authorize_url;
    std::vector<std::string> visits; // query strings (after "callback") to send, in order; "{state}" is replaced
    // One entry per visit, in order, with -1 where no reply came. The browser thread fills it, so
    // it may be read only after a join.
    std::vector<int> statuses;
    std::thread thread;

    // The returned function keeps `this`, so the Browser must stay in place until the sign-in is
    // over. It notes the URL, starts the thread and returns at once, because the visits can be
    // answered only once run() is back from the opener.
    BrowserOpener opener() {
        return [this](const std::string& url) -> Result<void> {
            authorize_url = url;
            auto query = query_of(url);
            auto redirect = decode(query["redirect_uri"]);
            auto state = query["state"];
            thread = std::thread([this, redirect, state] {
                http::Client client;
                for (auto visit : visits) {
                    // Visits without the placeholder go out unchanged, which is how a test sends a
                    // wrong state.
                    if (auto at = visit.find("{state}"); at != std::string::npos)
                        visit.replace(at, 7, state);
                    auto reply = client.send({http::Method::Get, redirect + visit, {}, std::nullopt});
                    statuses.push_back(reply ? reply->status : -1);
                }
            });
            return {};
        };
    }
    // Covers the tests that do not join themselves and those left early by a failed ASSERT; a
    // thread still joinable at destruction would terminate the process.
    ~Browser() {
        if (thread.joinable())
            thread.join();
    }
};

} // namespace

TEST(CloudSignIn, LoopbackRedirectWithPkce) {
    vt::FakeCloud fake;
    fake.set_sign_in("code-1", "jwt-1");
    AuthManager session;
    Browser browser;
    // A stray visit with another state and one to another path are ignored; the real answer then counts.
    browser.visits = {"?code=evil&state=other", "/../favicon.ico", "?code=code-1&state={state}"};
    CloudSignIn sign_in(fake.base(), browser.opener());
    auto result = sign_in.run(session);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(session.get_jwt(), "jwt-1");
    // run() may return before the browser thread has stored its last status, so the join has to
    // come before `statuses` is read.
    browser.thread.join();
    // One status per visit: the foreign state is answered 400, the other path 404, and only the
    // matching visit gets 200.
    EXPECT_EQ(browser.statuses, (std::vector<int>{400, 404, 200}));

    auto query = query_of(browser.authorize_url);
    EXPECT_TRUE(browser.authorize_url.starts_with(fake.base() + "/auth/authorize?"));
    EXPECT_EQ(query["response_type"], "code");
    EXPECT_EQ(query["code_challenge_method"], "S256");
    EXPECT_TRUE(decode(query["redirect_uri"]).starts_with("http://127.0.0.1:"));
    EXPECT_TRUE(decode(query["redirect_uri"]).ends_with("/callback"));

    // The verifier sent with the code hashes to the challenge sent to the browser.
    auto exchange = fake.requests_to("/auth/token");
    ASSERT_EQ(exchange.size(), 1u);
    // The token request's body is form-encoded, which has the shape of a query string, so a
    // leading `?` lets query_of read it.
    auto form = query_of("?" + exchange[0].body);
    EXPECT_EQ(form["code"], "code-1");
    EXPECT_EQ(decode(form["redirect_uri"]), decode(query["redirect_uri"]));
    auto verifier = form["code_verifier"];
    // 43 characters is the shortest verifier that PKCE permits.
    ASSERT_GE(verifier.size(), 43u);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
    // The 32 digest bytes become 43 characters and a terminating zero, so 64 is enough. The
    // URL-safe alphabet without padding contains nothing that needs percent-encoding, which is why
    // the challenge is compared undecoded.
    char encoded[64];
    sodium_bin2base64(encoded, sizeof encoded, digest, sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    EXPECT_EQ(query["code_challenge"], encoded);
}

TEST(CloudSignIn, FailuresLeaveTheSessionAlone) {
    vt::FakeCloud fake;
    fake.set_sign_in("code-1", "jwt-1");
    struct Case {
        std::vector<std::string> visits;
        std::string message;
    };
    // The first two visits carry the right state and end the run with a specific error: one from
    // the redirect itself, one from the token exchange. The forged state does not count as an
    // answer, so that run goes on until its time is up.
    const Case cases[] = {
        {{"?error=access_denied&state={state}"}, "Sign-in failed: access_denied"},
        {{"?code=wrong&state={state}"}, "Sign-in failed: the token service answered 400 Bad Request"},
        {{"?code=evil&state=forged"}, "Sign-in failed: the browser did not come back in time"},
    };
    for (auto& c : cases) {
        AuthManager session;
        // The earlier token must survive each failure, so a failed attempt does not sign the user
        // out.
        session.set_jwt("old");
        Browser browser;
        browser.visits = c.visits;
        // The short wait keeps the third case quick, as it can end only by timing out.
        CloudSignIn sign_in(fake.base(), browser.opener(), {"velmora-desktop", std::chrono::milliseconds(1500)});
        auto result = sign_in.run(session);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_EQ(session.get_jwt(), "old");
    }

    // When the opener itself fails, its text is appended to the sign-in message.
    CloudSignIn no_browser(fake.base(), [](const std::string&) -> Result<void> { return fail("no display"); });
    AuthManager session;
    EXPECT_EQ(no_browser.run(session).error().message, "Sign-in failed: could not open the browser: no display");
}

/*
 * Tests the cloud provider against a local fake server: the request it builds, the reply forms it
 * reads, and how it renews a session. Each call sends the token held by the shared session. On a
 * 401 the provider refreshes the token once and repeats the request once, for whole and streamed
 * replies alike. Server errors come back with the prefix "Cloud AI error: ", either when the call
 * is made or from within a stream that has already begun.
 */
#include "drain.hpp"
#include "fakes/fake_model_services.hpp"
#include "providers/cloud_provider.hpp"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::providers;
namespace vt = velmora::testing;
using vt::Reply;

namespace {

// The test and the provider share one session object, so a token renewed by the provider can be
// read here. The fake is declared before the provider because the provider's settings take its
// address.
struct CloudFixture : ::testing::Test {
    vt::FakeCloud fake;
    std::shared_ptr<cloud::AuthManager> session = std::make_shared<cloud::AuthManager>();
    CloudProvider provider{{fake.base(), "velmora-auto"}, CloudEndpoint::Chat, session};

    // The token has to be known on both sides: accepted by the server and held by the session.
    void SetUp() override {
        fake.accept_token("t0");
        session->set_jwt("t0");
    }
};

using velmora::providers::testing::drain;

} // namespace

TEST_F(CloudFixture, RequestShape) {
    ASSERT_TRUE(provider.generate({"Hi", {}}, {2000, 0.7f, 0.9f}));
    auto request = fake.requests().back();
    EXPECT_EQ(request.path, "/ai/chat");
    EXPECT_EQ(request.header("authorization"), "Bearer t0");
    // 0.7f widened to double is about 0.69999999, so the exact text shows that floats are written
    // in their short form.
    EXPECT_EQ(
        request.body,
        R"({"model":"velmora-auto","prompt":"Hi","temperature":0.7,"max_tokens":2000,"top_p":0.9,"stream":false})");
    // The images field appears only when images are given, and its strings are passed on as they
    // are, whether data or address.
    EXPECT_EQ(
        provider.request_body({"P", {"aW1n", "https://x/y.png"}}, {10, 0.1f, 0.9f}, true),
        R"({"model":"velmora-auto","prompt":"P","temperature":0.1,"max_tokens":10,"top_p":0.9,"stream":true,"images":["aW1n","https://x/y.png"]})");
}

TEST_F(CloudFixture, WithoutSessionNothingIsSent) {
    // After logout both calls fail before a request is made, as the empty request list confirms.
    session->logout();
    EXPECT_EQ(provider.generate({"Hi", {}}, {}).error().message, "No Cloud JWT found. Please login.");
    EXPECT_EQ(provider.stream_generate({"Hi", {}}, {}).error().message, "No Cloud JWT found. Please login.");
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(CloudFixture, WholeReplyShapes) {
    // "text" is preferred when it is a string. With the number 5 there, the reader falls back to
    // the first choice's message. A leading "!" marks an expected error.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"text":"Hi"})", "Hi"},
        {R"({"choices":[{"message":{"content":"Hi"}}]})", "Hi"},
        {R"({"text":5,"choices":[{"message":{"content":"Hi"}}]})", "Hi"},
        {R"({"text":"A","choices":[{"message":{"content":"B"}}]})", "A"},
        {R"({"choices":[]})", "!Failed to parse cloud response: Unknown format"},
        {R"({"answer":"Hi"})", "!Failed to parse cloud response: Unknown format"},
        {"plain words", "!error decoding response body"},
    };
    for (auto& [body, expected] : cases) {
        fake.script("POST", "/ai/chat", {Reply::json(body)});
        auto reply = provider.generate({"Hi", {}}, {});
        std::string got = reply ? *reply : "!" + reply.error().message;
        // Compares just the start, since the decoding error may be followed by details.
        EXPECT_TRUE(got.starts_with(expected)) << body << " -> " << got;
    }
}

TEST_F(CloudFixture, RefreshOnceOnA401ThenRepeatOnce) {
    // The server now rejects t0 while the session still holds it, so the first request gets a 401
    // and the second carries the issued token.
    fake.expire_token("t0");
    auto reply = provider.generate({"Hi", {}}, {});
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(*reply, "Hello");
    auto chats = fake.requests_to("/ai/chat");
    ASSERT_EQ(chats.size(), 2u);
    EXPECT_EQ(chats[0].header("authorization"), "Bearer t0");
    EXPECT_EQ(chats[1].header("authorization"), "Bearer " + fake.issued_token());
    EXPECT_EQ(chats[0].body, chats[1].body);
    EXPECT_EQ(session->get_jwt(), fake.issued_token());

    // The stream takes the same road.
    fake.expire_token(fake.issued_token());
    // Forgets the earlier requests so that the refresh counted below is the stream's own.
    fake.clear_requests();
    auto stream = provider.stream_generate({"Hi", {}}, {});
    ASSERT_TRUE(stream);
    EXPECT_EQ(drain(**stream), "Hello");
    EXPECT_EQ(fake.requests_to("/auth/refresh").size(), 1u);
}

TEST_F(CloudFixture, SecondA401EndsTheCall) {
    // The refresh between these two replies succeeds, yet the repeated request is turned down too.
    // The call then ends with the second reply's text and no further refresh, which rules out an
    // endless loop.
    fake.script("POST", "/ai/chat",
                {Reply::json(R"({"error":"first"})", 401), Reply::json(R"({"error":"second"})", 401)});
    EXPECT_EQ(provider.generate({"Hi", {}}, {}).error().message, R"(Cloud AI error: {"error":"second"})");
    EXPECT_EQ(fake.requests_to("/ai/chat").size(), 2u);
    EXPECT_EQ(fake.requests_to("/auth/refresh").size(), 1u);
}

TEST_F(CloudFixture, FailedRefreshReportsTheFirst401AndKeepsTheToken) {
    // A refresh can fail by its status or by a token that is not a string. Neither may replace the
    // token already held.
    const std::pair<Reply, const char*> refreshes[] = {
        {Reply::text("down", 500), "Failed to refresh session"},
        {Reply::json(R"({"token":123})"), "No token in refresh response"},
    };
    for (auto& [refresh, why] : refreshes) {
        // This one scripted reply answers both the refresh inside generate and the direct one
        // below.
        fake.script("POST", "/auth/refresh", {refresh});
        fake.script("POST", "/ai/chat", {Reply::json(R"({"error":"expired"})", 401)});
        EXPECT_EQ(provider.generate({"Hi", {}}, {}).error().message, R"(Cloud AI error: {"error":"expired"})") << why;
        EXPECT_EQ(session->get_jwt(), "t0") << why;
        // generate reports the first 401 and hides why the refresh failed; calling refresh_session
        // directly brings out that reason.
        auto refreshed = provider.refresh_session();
        ASSERT_FALSE(refreshed);
        EXPECT_EQ(refreshed.error().message, why);
    }
}

TEST_F(CloudFixture, StreamedLinesAndErrorsHalfWay) {
    fake.reply_with({"Once ", "upon ", "a time"});
    auto stream = provider.stream_generate({"Hi", {}}, {});
    ASSERT_TRUE(stream);
    EXPECT_EQ(drain(**stream), "Once upon a time");

    // The stream opens normally because the status is fine, and the error arrives as its second
    // line. drain drops the "a" it has collected and returns the error alone.
    fake.script("POST", "/ai/chat",
                {Reply::stream({"data: {\"text\":\"a\"}\n", "data: {\"error\":{\"message\":\"quota exceeded\"}}\n"})});
    auto failing = provider.stream_generate({"Hi", {}}, {});
    ASSERT_TRUE(failing);
    EXPECT_EQ(drain(**failing), "!Cloud AI error: quota exceeded");

    // With a failing status there is no stream at all: the error comes from stream_generate
    // itself.
    fake.script("POST", "/ai/chat", {Reply::text("busy", 503)});
    EXPECT_EQ(provider.stream_generate({"Hi", {}}, {}).error().message, "Cloud AI error: busy");
}

// The HTTP layer against a loopback server: whole requests, pulled bodies, refusals before sending.
#include "common/http_client.hpp"
#include "common/log.hpp"
#include "fakes/fake_service.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

using namespace velmora;
namespace vt = velmora::testing;

TEST(HttpClient, SendsTheRequestAndReadsTheReply) {
    vt::FakeService fake;
    // The handler echoes the body, so the reply text proves that the request body arrived whole.
    fake.on("PUT", "/upload", [](const vt::RecordedRequest& request) {
        auto reply = vt::Reply::text("stored " + request.body, 201);
        return reply;
    });
    http::Client client;
    auto reply =
        client.send({http::Method::Put, fake.base() + "/upload?x=1", {{"X-Custom", "v"}, http::bearer("tok")}, "data"});
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->status, 201);
    EXPECT_EQ(reply->body, "stored data");
    // Reply headers are found whatever their case.
    EXPECT_EQ(reply->header("CONTENT-TYPE"), "text/plain");
    auto seen = fake.requests().back();
    EXPECT_EQ(seen.target, "/upload?x=1");
    EXPECT_EQ(seen.header("x-custom"), "v");
    EXPECT_EQ(seen.header("authorization"), "Bearer tok");
    EXPECT_EQ(seen.header("user-agent"), ""); // no user agent of our own

    // A POST without a body goes out empty.
    auto empty = client.send({http::Method::Post, fake.base() + "/none", {}, std::nullopt});
    ASSERT_TRUE(empty);
    // A 404 is still a successful result. The client reports an error only when the exchange
    // fails, so callers have to look at the status themselves.
    EXPECT_EQ(empty->status, 404);
    EXPECT_EQ(fake.requests().back().body, "");
}

TEST(HttpClient, RefusesControlCharactersBeforeSending) {
    vt::FakeService fake;
    http::Client client;
    // A line break in a header value would end that header and start another one, here X-Injected.
    // Names and addresses are held to the same rule, and a plain space in an address is refused as
    // well.
    const http::Request bad[] = {
        {http::Method::Get, fake.base() + "/a", {{"X-Key", "abc\r\nX-Injected: 1"}}, std::nullopt},
        {http::Method::Get, fake.base() + "/a", {{"X\nKey", "v"}}, std::nullopt},
        {http::Method::Get, fake.base() + "/a b", {}, std::nullopt},
        {http::Method::Get, fake.base() + "/a\n", {}, std::nullopt},
    };
    for (auto& request : bad) {
        auto reply = client.send(request);
        ASSERT_FALSE(reply);
        EXPECT_TRUE(reply.error().message.starts_with("builder error")) << reply.error().message;
        // The message must not quote the rejected value, because a header may hold a key.
        EXPECT_EQ(reply.error().message.find("abc"), std::string::npos);
    }
    EXPECT_TRUE(fake.requests().empty());
}

TEST(HttpClient, PullsTheBodyAsItArrives) {
    vt::FakeService fake;
    auto gate = std::make_shared<vt::Gate>();
    vt::Reply slow = vt::Reply::stream({"one", "two"});
    slow.gate = gate;
    // Piece 0 goes out at once, and the server waits at the gate before piece 1.
    slow.hold_from = 1;
    fake.script("GET", "/slow", {slow});
    http::Client client;
    auto stream = client.open({http::Method::Get, fake.base() + "/slow", {}, std::nullopt});
    ASSERT_TRUE(stream) << stream.error().message;
    EXPECT_EQ((*stream)->status(), 200);
    // The gate is opened only further down, so a client that waited for the whole body would hang
    // here.
    auto first = (*stream)->next_chunk();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(**first, "one"); // arrives while the server still holds the rest back
    gate->open();
    // read_all returns what has not been pulled yet, so "one" is not repeated.
    EXPECT_EQ(*(*stream)->read_all(), "two");
    // The end of the body is a successful result without a chunk, which keeps it distinct from an
    // error.
    EXPECT_EQ(*(*stream)->next_chunk(), std::nullopt);
}

TEST(HttpClient, BrokenOffBodyIsAnError) {
    vt::FakeService fake;
    vt::Reply dropped = vt::Reply::stream({"partial"});
    // The server hangs up after the piece without finishing the body. The caller must get an error
    // and not "partial" as if that were the whole reply.
    dropped.drop_after_pieces = true;
    fake.script("GET", "/drop", {dropped});
    http::Client client;
    auto reply = client.send({http::Method::Get, fake.base() + "/drop?key=secret", {}, std::nullopt});
    ASSERT_FALSE(reply);
    // The address carries a key in its query, so the error may not repeat that part.
    EXPECT_EQ(reply.error().message.find("secret"), std::string::npos);
}

TEST(HttpClient, DebugLogHidesSecrets) {
    vt::FakeService fake;
    // The debug level has to be on before the request is sent, or nothing would be written and the
    // checks for hidden values would pass without meaning.
    log::init_with_filter("velmora_lib::common::http=debug");
    ::testing::internal::CaptureStderr();
    // Three values must stay out of the log: the query, the bearer token, and the header marked
    // with true. X-Plain has no mark and may be shown.
    auto reply =
        http::Client().send({http::Method::Post,
                             fake.base() + "/models/m:generateContent?key=query-secret",
                             {http::bearer("token-secret"), {"x-api-key", "header-secret", true}, {"X-Plain", "shown"}},
                             "{}"});
    auto written = ::testing::internal::GetCapturedStderr();
    // Put back before the first ASSERT, which leaves the test at once when it fails and would skip
    // this line.
    log::init_with_filter("");
    ASSERT_TRUE(reply);
    // These two checks prove that the request was logged at all, which gives the searches for
    // absent secrets their weight.
    EXPECT_NE(written.find("/models/m:generateContent"), std::string::npos) << written;
    EXPECT_NE(written.find("X-Plain: shown"), std::string::npos) << written;
    for (auto secret : {"query-secret", "token-secret", "header-secret"})
        EXPECT_EQ(written.find(secret), std::string::npos) << written;
}

TEST(HttpClient, StatusTexts) {
    EXPECT_EQ(http::status_text(404), "404 Not Found");
    EXPECT_EQ(http::status_text(500), "500 Internal Server Error");
    // A code without a known phrase is given as the bare number, with no space after it.
    EXPECT_EQ(http::status_text(599), "599");
    // Encoding works on bytes: é is two bytes in UTF-8 and becomes %C3%A9. A space becomes %20 and
    // not "+", while "~" needs no escape.
    EXPECT_EQ(http::percent_encode("a b/c?d=é~"), "a%20b%2Fc%3Fd%3D%C3%A9~");
}

TEST(HttpClient, PercentDecodingKeepsWhatIsNoEscape) {
    // An escape needs two hex digits of either case. "100%" and "%4" are too short and "%zz" is
    // not hex, so they stay, while the %41 after it still becomes "A". "+" is not read as a space,
    // and %FF gives a single byte that is not valid UTF-8.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a%20b%2Fc%3fd", "a b/c?d"}, {"%C3%A9", "é"}, {"100%", "100%"}, {"%4", "%4"},
        {"%zz%41", "%zzA"},           {"a+b", "a+b"},  {"%FF", "\xFF"},  {"", ""},
    };
    for (auto [encoded, decoded] : cases)
        EXPECT_EQ(http::percent_decode(encoded), decoded) << encoded;
    EXPECT_EQ(http::percent_decode(http::percent_encode("a b/é\"\n")), "a b/é\"\n");
}

TEST(HttpClient, WebAddressesAreHttpOrHttpsInAnyCase) {
    const std::pair<std::string_view, bool> cases[] = {
        {"http://example.com/", true}, {"https://example.com/a?b", true}, {"HTTP://Example.COM/x", true},
        {"hTtPs://example.com", true}, {"file:///etc/hostname", false},   {"javascript:alert(1)", false},
        {"data:text/html,hi", false},  {"ftp://example.com/", false},     {"httpx://example.com/", false},
        {"http:example.com", false},   {"http:/example.com", false},      {" http://example.com", false},
        {"//example.com/page", false}, {"example.com/http://x", false},   {"", false},
    };
    for (auto [url, web] : cases)
        EXPECT_EQ(http::is_web_address(url), web) << url;
}

TEST(HttpClient, AbsoluteAddressesAndTheParsersWordsForTheRest) {
    // Unlike is_web_address this accepts other schemes, such as file, and returns the scheme in
    // small letters. It also lets a space in the path pass, which sending a request refuses.
    const std::pair<std::string_view, std::string_view> schemes[] = {
        {"https://example.com/a?b#c", "https"},
        {"HTTP://Example.COM/x", "http"},
        {"file:///etc/hostname", "file"},
        {"https://example.com/a b", "https"},
    };
    for (auto [url, scheme] : schemes)
        EXPECT_EQ(http::absolute_url_scheme(url).value_or("(error)"), scheme) << url;
    // Port 99999 is above the limit of 65535. The texts are those of libcurl's URL parser, so a
    // different libcurl may word them otherwise.
    const std::pair<std::string_view, std::string_view> faults[] = {
        {"example.com/page", "Bad scheme"},
        {"http://", "No host part in the URL"},
        {"https://example.com:99999/", "Port number was not a decimal number between 0 and 65535"},
    };
    for (auto [url, text] : faults) {
        auto parsed = http::absolute_url_scheme(url);
        ASSERT_FALSE(parsed) << url;
        EXPECT_EQ(parsed.error().message, text) << url;
    }
}

// The test program's main has set libcurl up, once: a second scope is refused, and its refusal tears
// nothing down, so requests from other threads still go through.
TEST(HttpClient, AddressesArePlacedByWhatTheyReach) {
    using http::AddressKind;
    const std::pair<std::string, std::optional<AddressKind>> cases[] = {
        {"127.0.0.1", AddressKind::Loopback},
        {"127.255.0.9", AddressKind::Loopback},
        {"0.0.0.0", AddressKind::Loopback},
        {"::1", AddressKind::Loopback},
        {"[::1]", AddressKind::Loopback},
        {"::", AddressKind::Loopback},
        {"::ffff:127.0.0.1", AddressKind::Loopback},
        {"10.1.2.3", AddressKind::LinkLocalOrPrivate},
        {"172.16.0.1", AddressKind::LinkLocalOrPrivate},
        {"172.31.255.255", AddressKind::LinkLocalOrPrivate},
        {"192.168.1.1", AddressKind::LinkLocalOrPrivate},
        {"169.254.169.254", AddressKind::LinkLocalOrPrivate},
        {"fe80::1", AddressKind::LinkLocalOrPrivate},
        {"fe80::1%eth0", AddressKind::LinkLocalOrPrivate},
        {"fd00::5", AddressKind::LinkLocalOrPrivate},
        {"fc01::5", AddressKind::LinkLocalOrPrivate},
        {"fec0::1", AddressKind::LinkLocalOrPrivate},
        {"::ffff:10.0.0.1", AddressKind::LinkLocalOrPrivate},
        {"::ffff:a9fe:a9fe", AddressKind::LinkLocalOrPrivate}, // 169.254.169.254, written in hex
        {"::192.168.0.1", AddressKind::LinkLocalOrPrivate},
        {"64:ff9b::10.0.0.1", AddressKind::LinkLocalOrPrivate},
        {"172.32.0.1", AddressKind::Public},
        {"172.15.255.255", AddressKind::Public},
        {"192.169.0.1", AddressKind::Public},
        {"8.8.8.8", AddressKind::Public},
        {"2001:db8::1", AddressKind::Public},
        {"::ffff:8.8.8.8", AddressKind::Public},
        {"fe00::1", AddressKind::Public},
        {"example.com", std::nullopt},
        {"localhost", std::nullopt},
    };
    for (auto& [text, kind] : cases)
        EXPECT_EQ(http::address_kind(text), kind) << text;
    // PublicOrLoopback is no simple step on a scale of nearness: it admits this machine but not
    // the private network around it. Public refuses both, and Any lets private addresses through.
    EXPECT_TRUE(http::reaches(http::Reach::PublicOrLoopback, AddressKind::Loopback));
    EXPECT_FALSE(http::reaches(http::Reach::PublicOrLoopback, AddressKind::LinkLocalOrPrivate));
    EXPECT_FALSE(http::reaches(http::Reach::Public, AddressKind::Loopback));
    EXPECT_TRUE(http::reaches(http::Reach::Any, AddressKind::LinkLocalOrPrivate));
}

// The address connected to is what counts: a name that resolves to this machine is refused as its number
// is, and so is a redirect to it; the same request without a reach goes through.
TEST(HttpClient, AReachRefusesTheConnectedAddressWhateverTheName) {
    vt::FakeService fake;
    fake.script("GET", "/page", {vt::Reply::text("hello")});
    vt::Reply moved = vt::Reply::text("", 302);
    // The target is a private address, which even the wider reach used below does not include.
    moved.headers.emplace_back("Location", "http://10.0.0.7/page");
    fake.script("GET", "/moved", {moved});
    const std::string refused =
        " is an address of this machine or of a private network, which outside content may not reach";
    // The same server is addressed by number and by name. The name says nothing about where it
    // leads, so the check has to use the address it resolves to.
    for (std::string host : {"127.0.0.1", "localhost"}) {
        std::string url = "http://" + host + ":" + std::to_string(fake.port()) + "/page";
        http::Request request{http::Method::Get, url};
        request.reach = http::Reach::Public;
        auto sent = http::Client().send(request);
        ASSERT_FALSE(sent) << host;
        EXPECT_TRUE(sent.error().message.ends_with(refused)) << sent.error().message;
        // Nothing but the reach changes, so the success that follows shows that the refusal came
        // from the reach and not from the address or the server.
        request.reach = http::Reach::PublicOrLoopback;
        EXPECT_EQ(http::Client().send(request)->body, "hello") << host;
    }
    // One permitted request for each of the two hosts makes two.
    EXPECT_EQ(fake.requests().size(), 2u); // the refused ones never arrived

    http::Request redirected{http::Method::Get, fake.base() + "/moved"};
    // Without this the 302 itself would be the reply and the second address would never be tried.
    redirected.follow_redirects = true;
    redirected.reach = http::Reach::PublicOrLoopback;
    auto followed = http::Client().send(redirected);
    ASSERT_FALSE(followed);
    EXPECT_EQ(followed.error().message, "error sending request: 10.0.0.7" + refused);
}

TEST(HttpClient, LibcurlIsSetUpOnceForTheProcess) {
    {
        // The refused result is destroyed at the end of this block, before the request below. If
        // that destruction cleaned libcurl up, the later request would run without its global
        // setup.
        auto second = http::LibraryScope::start();
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().message, "libcurl is already set up in this process");
    }
    vt::FakeService fake;
    fake.on("GET", "/ping", [](const vt::RecordedRequest&) { return vt::Reply::text("pong"); });
    // Starts out empty because the result is made on the other thread.
    std::optional<Result<http::Response>> reply;
    // join() comes in the same statement, so the thread has finished writing the reply before it
    // is read.
    std::thread([&] { reply.emplace(http::Client().send({http::Method::Get, fake.base() + "/ping"})); }).join();
    ASSERT_TRUE(*reply) << (*reply).error().message;
    EXPECT_EQ((*reply)->body, "pong");
}

#include "fakes/crash_collector.hpp"
#include "shell/crash_reporter.hpp"

#include <gtest/gtest.h>

using namespace velmora::shell;
using velmora::testing::CrashCollector;
namespace fakes = velmora::testing;

TEST(CrashReporter, ReadsOnlyWellFormedAddresses) {
    auto dsn = parse_dsn("https://0123456789abcdef0123456789abcdef@o1.ingest.example.io/4507");
    ASSERT_TRUE(dsn);
    EXPECT_EQ(dsn->envelope_url(), "https://o1.ingest.example.io/api/4507/envelope/");
    for (const char* bad : {"", "https://o1.ingest.example.io/4507", "ftp://0123456789abcdef0123456789abcdef@h/1",
                            "https://0123456789ABCDEF0123456789ABCDEF@h/1", "https://0123@h/1",
                            "https://0123456789abcdef0123456789abcdef@h/project"})
        EXPECT_FALSE(parse_dsn(bad)) << bad;
}

TEST(CrashReporter, ReleaseNameIsFormedOnce) {
    const std::string& first = release_name();
    EXPECT_EQ(first, "velmora@0.2.0-beta.13");
    EXPECT_EQ(&release_name(), &first);
}

TEST(CrashReporter, FatalErrorSendsOneCrashEvent) {
    CrashCollector collector;
    auto& reporter = CrashReporter::start(collector.dsn());
    ASSERT_TRUE(reporter.enabled());
    EXPECT_TRUE(reporter.capture_fatal("Failed to setup app: error encountered during setup hook: disk \xff full"));

    auto envelopes = collector.envelopes();
    ASSERT_EQ(envelopes.size(), 1u);
    const auto& envelope = envelopes[0];
    EXPECT_EQ(envelope.content_type, "application/x-sentry-envelope");
    EXPECT_NE(envelope.auth.find("sentry_key=0123456789abcdef0123456789abcdef"), std::string::npos);
    EXPECT_NE(envelope.auth.find("sentry_version=7"), std::string::npos);
    EXPECT_EQ(envelope.item_header["type"], "event");
    const auto& event = envelope.event;
    ASSERT_TRUE(event.is_object());
    EXPECT_EQ(event["event_id"], envelope.header["event_id"]);
    EXPECT_EQ(event["event_id"].get<std::string>().size(), 32u);
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["release"], "velmora@0.2.0-beta.13");
    EXPECT_EQ(event["environment"], "production");
    const auto& exception = event["exception"]["values"][0];
    // The byte that is not UTF-8 is replaced, and the report still goes out.
    EXPECT_EQ(exception["value"], "Failed to setup app: error encountered during setup hook: disk \xEF\xBF\xBD full");
    EXPECT_EQ(exception["mechanism"]["handled"], false);
    EXPECT_FALSE(exception["stacktrace"]["frames"].empty());
    EXPECT_EQ(event["contexts"]["os"]["name"], "Linux");
    EXPECT_FALSE(event["debug_meta"]["images"].empty());
}

TEST(CrashReporter, OffWithoutAnAddressAndQuietWhenTheCollectorIsGone) {
    EXPECT_FALSE(CrashReporter::start("").enabled());
    EXPECT_FALSE(CrashReporter::instance().capture_fatal("nothing is sent"));

    std::string dsn;
    {
        CrashCollector gone;
        dsn = gone.dsn();
    }
    auto& reporter = CrashReporter::start(dsn);
    EXPECT_TRUE(reporter.enabled());
    EXPECT_FALSE(reporter.capture_fatal("the collector is not listening"));
}

TEST(CrashReporter, GivesUpWhenTheCollectorDoesNotAnswer) {
    // The process ends right after a fatal report: a collector that never answers must not hold it.
    CrashCollector collector;
    auto gate = std::make_shared<fakes::Gate>();
    auto held = fakes::Reply::stream({"{}"}, "application/json");
    held.hold_from = 0;
    held.gate = gate;
    collector.service().script("POST", "/api/42/envelope/", {held});
    EXPECT_FALSE(CrashReporter::start(collector.dsn()).capture_fatal("the collector is stuck"));
    gate->open();
}

// The in-process scripted model the assistant's tests stand on: what it yields for each kind of reply,
// and what it records of each request.
#include "fakes/scripted_provider.hpp"
#include "providers/drain.hpp"

#include <gtest/gtest.h>

using namespace velmora;
using velmora::providers::GenerationSettings;
using velmora::providers::testing::drain;
using velmora::testing::CallMode;
using velmora::testing::ScriptedProvider;
using velmora::testing::ScriptedReply;

TEST(ScriptedProvider, AnswersEachRequestFromTheScriptInOrderAndRecordsIt) {
    // Four replies for five requests, so the last one has to serve twice.
    ScriptedProvider provider({ScriptedReply::text({"Once", " upon"}),
                               ScriptedReply::broken_after({"half"}, "Stream error: connection reset"),
                               ScriptedReply::refused("HTTP 401"), ScriptedReply::text({"again"})});

    auto first = provider.stream_generate({"Continue", {}}, {2000, 0.7f, 0.9f});
    ASSERT_TRUE(first);
    EXPECT_EQ(drain(**first), "Once upon");
    EXPECT_FALSE((*first)->next()) << "an ended stream stays ended";

    // drain gives back just the error, so "half" is read but does not appear in the result.
    auto second = provider.stream_generate({"p2", {}}, {});
    ASSERT_TRUE(second);
    EXPECT_EQ(drain(**second), "!Stream error: connection reset") << "the pieces before the error are read first";
    EXPECT_FALSE((*second)->next()) << "nothing follows the error item";

    // A refused reply fails the call itself and yields no stream, unlike a broken one, which opens
    // and fails later.
    auto third = provider.stream_generate({"p3", {}}, {});
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error().message, "HTTP 401");

    // The last reply repeats, also for whole replies.
    EXPECT_EQ(provider.generate({"p4", {"aW1n"}}, {10, 0.1f, 0.5f}).value(), "again");
    EXPECT_EQ(provider.generate({"p5", {}}, {}).value(), "again");

    auto calls = provider.calls();
    // The refused request is recorded as well, so "p4" is found at index 3.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].mode, CallMode::Streamed);
    EXPECT_EQ(calls[0].input.prompt, "Continue");
    EXPECT_EQ(calls[0].settings.max_tokens, 2000u);
    // The mode tells generate from stream_generate; both record into the same list, in the order
    // of the calls.
    EXPECT_EQ(calls[3].mode, CallMode::Whole);
    EXPECT_EQ(calls[3].input.images, std::vector<std::string>{"aW1n"});
    EXPECT_FLOAT_EQ(calls[3].settings.temperature, 0.1f);
    EXPECT_FLOAT_EQ(calls[3].settings.top_p, 0.5f);
}

TEST(ScriptedProvider, WholeReplyFailsWithTheScriptedErrorAndUnscriptedRepliesAreEmpty) {
    ScriptedProvider broken({ScriptedReply::broken_after({"lost"}, "Stream error: cut")});
    // A whole reply has no room for partial text: "lost" is dropped and the error is returned
    // alone.
    EXPECT_EQ(broken.generate({"p", {}}, {}).error().message, "Stream error: cut");

    // With no script at all, requests still succeed: a whole reply is an empty string, and a
    // stream ends without yielding a single item.
    ScriptedProvider silent;
    EXPECT_EQ(silent.generate({"p", {}}, {}).value(), "");
    auto stream = silent.stream_generate({"p", {}}, {});
    ASSERT_TRUE(stream);
    EXPECT_FALSE((*stream)->next());
}

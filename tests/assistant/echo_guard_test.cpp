/*
 * Tests the guard that holds back the start of a streamed reply until it can tell whether the
 * model is just repeating the text around the cursor. Pieces are pushed one at a time, and the
 * verdict says whether to hold them, release the held ones, pass the new one on, or stop. The
 * helper run() turns these verdicts into the list of pieces a reader would get. The cases then
 * compare that list, the final state and the guard's diagnostic lines.
 */
#include "assistant/echo_guard.hpp"

#include <gtest/gtest.h>

namespace velmora::assistant {
namespace {

using State = EchoGuard::State;

// What one simulated reply leads to: the pieces sent on, in order and still separate, the guard's
// last state, and its diagnostic lines.
struct Outcome {
    std::vector<std::string> sent;
    State state;
    std::vector<std::string> diagnostics;
};

// Feeds the pieces as the stream command does: released pieces go out at once, held ones at the end of a
// reply the guard never judged, nothing after a stop.
Outcome run(std::string_view before, std::string_view after, const std::vector<std::string>& pieces) {
    EchoGuard guard(before, after);
    Outcome outcome;
    for (const auto& piece : pieces) {
        // A verdict that matches none of the branches below means the piece stays inside the
        // guard, so nothing is sent for it yet.
        const auto verdict = guard.push(piece);
        // The held pieces already include the one just pushed. Sending that piece here as well
        // would double it.
        if (verdict == EchoGuard::Verdict::Release) {
            for (auto& held : guard.take_held())
                outcome.sent.push_back(std::move(held));
        } else if (verdict == EchoGuard::Verdict::Pass) {
            outcome.sent.push_back(piece);
        } else if (verdict == EchoGuard::Verdict::Stop) {
            // Whatever is held at this point is dropped, so no part of an echo reaches the reader.
            break;
        }
    }
    // The reply ended before there was enough text to judge. Without this step a short answer such
    // as "It was late." would be lost.
    if (guard.state() == State::Holding) {
        for (auto& held : guard.take_held())
            outcome.sent.push_back(std::move(held));
    }
    outcome.state = guard.state();
    outcome.diagnostics = guard.diagnostics();
    return outcome;
}

// Repeats whole strings, so three Greek letters taken 20 times give 60 letters in 120 bytes.
std::string repeat(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// Both texts are longer than the 30 characters that are compared. Their first 30 are "The
// lighthouse keeper climbed " and "Morning came with a knock at t".
const std::string before = "The lighthouse keeper climbed the stairs every night at nine.";
const std::string after = "Morning came with a knock at the door, loud and insistent.";

TEST(EchoGuard, Cases) {
    const std::string greek_after = repeat("\u03b1\u03b2\u03b3", 20); // 60 letters, 120 bytes
    struct Case {
        const char* name;
        std::string before;
        std::string after;
        std::vector<std::string> pieces;
        State state;
        std::vector<std::string> sent;
    };
    // The guard needs 30 bytes that do not count leading white space: 40 blanks and newlines
    // followed by the 19 bytes of "Morning came with a" are still held, and the next piece brings
    // the judgement. The comparison respects letter case. A surrounding text of only 25 characters
    // is too short to count as a target, so a reply that starts with all of it is still released.
    const Case cases[] = {
        {"a reply under 30 bytes is held, then sent whole",
         before,
         after,
         {"It was ", "", "late."},
         State::Holding,
         {"It was ", "", "late."}},
        {"a fresh reply is released with its held pieces, then passes",
         before,
         after,
         {"She lit the lamp ", "and watched the sea ", "turn black.", " Then"},
         State::Released,
         {"She lit the lamp ", "and watched the sea ", "turn black.", " Then"}},
        {"repeating the text after stops",
         before,
         after,
         {"  Morning came with a knock ", "at the door, loud"},
         State::Stopped,
         {}},
        {"repeating the text before stops",
         before,
         after,
         {"\nThe lighthouse keeper climbed the", " stairs"},
         State::Stopped,
         {}},
        {"a difference in letter case is no echo",
         before,
         after,
         {"morning came with a knock at the door, loud"},
         State::Released,
         {"morning came with a knock at the door, loud"}},
        {"a target of 25 characters is never compared",
         before,
         "Morning came with a knock",
         {"Morning came with a knock at last, and more."},
         State::Released,
         {"Morning came with a knock at last, and more."}},
        {"leading white space is held until enough text",
         before,
         after,
         {repeat(" ", 20), repeat("\n", 20), "Morning came with a", " knock at the door"},
         State::Stopped,
         {}},
        // Two-byte letters: the reply is judged after 15 letters, its key too short to equal a 30-letter one.
        {"a Greek reply repeating a Greek text after is released",
         before,
         greek_after,
         {greek_after.substr(0, 30), greek_after.substr(30)},
         State::Released,
         {greek_after.substr(0, 30), greek_after.substr(30)}},
    };
    for (const auto& c : cases) {
        const auto outcome = run(c.before, c.after, c.pieces);
        EXPECT_EQ(outcome.state, c.state) << c.name;
        // Comparing the pieces and not the joined text also shows that nothing is merged,
        // reordered or sent twice, and that empty pieces are kept.
        EXPECT_EQ(outcome.sent, c.sent) << c.name;
    }
}

TEST(EchoGuard, WritesItsDecisionLines) {
    // The text after is checked before the text before, and each check writes three lines. A reply
    // that matches neither therefore gives 3 + 3 + 1 lines, the last being the decision. The
    // quoted parts are the 30-character keys that were compared.
    EXPECT_EQ(run(before, after, {"She lit the lamp and watched the sea turn black."}).diagnostics,
              (std::vector<std::string>{
                  "Duplication Check (text_after):",
                  "  Generated: \"She lit the lamp and watched t\"",
                  "  Target:    \"Morning came with a knock at t\"",
                  "Duplication Check (text_before):",
                  "  Generated: \"She lit the lamp and watched t\"",
                  "  Before:    \"The lighthouse keeper climbed \"",
                  "  --> No match, proceeding with generation.",
              }));
    // A match with the text after is decisive, so its line is the last one written.
    EXPECT_EQ(run(before, after, {"Morning came with a knock at the door"}).diagnostics.back(),
              "  --> MATCH text_after! Stopping stream.");
    const auto echo = run(before, after, {"The lighthouse keeper climbed the stairs"}).diagnostics;
    // The check against the text after comes first and fails, so its three lines are there as
    // well: 3 + 3 and the echo line.
    EXPECT_EQ(echo.size(), 7u);
    EXPECT_EQ(echo.back(), "  --> ECHO of text_before! Stopping stream.");
    // Nothing to compare against: no check lines, straight through.
    EXPECT_EQ(run("", "", {"She lit the lamp and watched the sea turn black."}).diagnostics,
              std::vector<std::string>{"  --> No match, proceeding with generation."});
}

TEST(EchoGuard, AfterAStopEveryPieceIsRefused) {
    EchoGuard guard(before, after);
    // This single piece has 37 bytes, enough to be judged at once.
    EXPECT_EQ(guard.push("Morning came with a knock at the door"), EchoGuard::Verdict::Stop);
    // The stop is final. Later text is refused without being compared, even though "more" repeats
    // nothing.
    EXPECT_EQ(guard.push("more"), EchoGuard::Verdict::Stop);
    // The held pieces are gone after a stop, so a caller that asks for them late cannot send the
    // echo by accident.
    EXPECT_TRUE(guard.take_held().empty());
}

} // namespace
} // namespace velmora::assistant

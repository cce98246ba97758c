// The duplication guard of streamed continue writing. Models asked to continue a passage sometimes start by
// repeating the text after the cursor, or the beginning of the text before it; such a reply is dropped
// silently. The guard holds the first pieces back until it can tell.
//
//     Holding --(30 bytes of reply after its leading white space, no match)--> Released
//        |                                                                       (every later piece passes)
//        +--(its first 30 characters equal those of the text after or before)--> Stopped
//
// Lengths are bytes of UTF-8, prefixes count characters: a key is the first 30 characters of the first 40
// after leading white space, and a text is compared only when those 40 characters reach 30 bytes. The guard
// is pure: it never sends anything. Its caller sends what it releases, and on an error item or at the end of
// the reply decides what to do with the pieces still held.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::assistant {

class EchoGuard {
public:
    enum class State { Holding, Released, Stopped };
    enum class Verdict {
        Hold,    // the piece is held; nothing to send yet
        Release, // the reply is no echo: send take_held() (this piece included), in order
        Pass,    // already released: send this piece
        Stop,    // an echo: send nothing more; the reply is abandoned
    };

    // `text_after` is the text after the cursor as the context carries it (already cut by the caller).
    EchoGuard(std::string_view text_before, std::string_view text_after);

    // One piece of the reply (empty pieces too). After Stop every later call answers Stop.
    Verdict push(std::string_view piece);

    // The held pieces in arrival order, leaving none held: on Release, or when the reply ends while holding.
    std::vector<std::string> take_held();

    State state() const { return m_state; }

    // The debug lines of the decision, in order (also written to the log at debug level).
    const std::vector<std::string>& diagnostics() const { return m_diagnostics; }

private:
    void decide();
    void note(std::string line);

    State m_state = State::Holding;
    std::optional<std::string> m_after_key;
    std::optional<std::string> m_before_key;
    std::string m_held_text;
    std::vector<std::string> m_held;
    std::vector<std::string> m_diagnostics;
};

} // namespace velmora::assistant

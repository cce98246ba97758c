// Forwards a streamed reply to the page as it arrives: every piece becomes one "ai-stream-token" event
// (a JSON string, empty pieces too) the moment it may go, an error item one "ai-stream-error" and the
// end one "ai-stream-done" (null). The events carry no request id; the page runs one stream at a time.
//
// The continue stream puts its echo guard in front: pieces wait while it holds, go out in arrival order
// when it releases (or when the reply ends while it still holds), and a stop abandons the reply
// silently with only "ai-stream-done".
//
// Invariants:
//  1. A piece is sent at most once, in arrival order, and never after "ai-stream-error".
//  2. Held pieces are never sent once an error item arrives or the guard stops the reply.
//  3. Exactly one of "ai-stream-done" and "ai-stream-error" ends a stream that opened, and "ai-stream-done"
//     only after the store step (if any) succeeded; a failed store step sends neither.
#pragma once

#include "app/event_sink.hpp"
#include "providers/llm_provider.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::assistant {

class EchoGuard;

inline constexpr std::string_view token_event = "ai-stream-token";
inline constexpr std::string_view done_event = "ai-stream-done";
inline constexpr std::string_view error_event = "ai-stream-error";

// Runs when the stream ended normally, with the whole reply, before "ai-stream-done".
using StoreStep = std::function<Result<void>(const std::string& reply)>;

// Pulls the stream to its end and answers the whole reply ("" after a stop), or fails with the error
// item's message after sending it as "ai-stream-error", or with the store step's error. The stream is
// dropped (its connection closed) as soon as it is no longer read.
Result<std::string> forward_stream(std::unique_ptr<providers::TextStream> stream, app::EventSink& events,
                                   EchoGuard* guard = nullptr, const StoreStep& store = {});

} // namespace velmora::assistant

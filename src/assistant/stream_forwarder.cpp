/*
 * Pulls pieces from a stream, collects them into the full reply and passes them on as events,
 * directly or as the echo guard's verdict allows. The loop leaves early on an error or a stop;
 * otherwise leftover held pieces, the store step and the done event follow in that order.
 */
#include "assistant/stream_forwarder.hpp"

#include "assistant/echo_guard.hpp"
#include "common/json.hpp"

namespace velmora::assistant {

namespace {

void send_piece(app::EventSink& events, std::string_view piece) {
    events.emit(token_event, json::quote(piece));
}

} // namespace

Result<std::string> forward_stream(std::unique_ptr<providers::TextStream> stream, app::EventSink& events,
                                   EchoGuard* guard, const StoreStep& store) {
    std::string full_text;
    while (auto item = stream->next()) {
        if (!*item) {
            // The stream is dropped before the event goes out; `item` still holds the error.
            stream.reset();
            events.emit(error_event, json::quote(item->error().message));
            return std::unexpected(std::move(*item).error());
        }
        const std::string& piece = **item;
        // Added before the guard decides, so the stored reply includes pieces that are being held.
        full_text += piece;
        if (!guard) {
            send_piece(events, piece);
            continue;
        }
        switch (guard->push(piece)) {
        case EchoGuard::Verdict::Hold:
            break;
        case EchoGuard::Verdict::Pass:
            send_piece(events, piece);
            break;
        case EchoGuard::Verdict::Release:
            // `piece` is not sent separately here; only what take_held returns goes out.
            for (const auto& held : guard->take_held())
                send_piece(events, held);
            break;
        case EchoGuard::Verdict::Stop:
            stream.reset();
            events.emit(done_event, "null");
            // The text collected so far is discarded and the store step is not run.
            return std::string();
        }
    }
    stream.reset();
    if (guard) {
        for (const auto& held : guard->take_held())
            send_piece(events, held);
    }
    // An empty std::function tests false. On failure TRY returns here, before the done event,
    // though the pieces are already sent.
    if (store)
        TRY(store(full_text));
    events.emit(done_event, "null");
    return full_text;
}

} // namespace velmora::assistant

// Recognises generated timeline events that the book already has, by title and then by meaning, so that
// generating a timeline twice does not double it. Generated events are compared with the stored events
// only, never with one another.
#pragma once

#include "assistant/reply_records.hpp"
#include "database/records.hpp"
#include "rag/embedding_service.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::assistant {

// A title (or date) as compared: lower-cased code point by code point, including the expansions of full
// lower-casing (capital dotted I becomes "i" and a combining dot); nothing trimmed.
std::string title_key(std::string_view title);

// What one reply may add to a timeline: a reply of any size costs bounded work and storage.
inline constexpr std::size_t max_events_per_reply = 200;
inline constexpr std::size_t max_characters_per_event = 100;
// Titles and character names are kept and compared to this many characters: the title tests cost the
// product of two lengths.
inline constexpr std::size_t max_title_characters = 120;

// The reply's first max_events_per_reply events, each with its first max_characters_per_event characters,
// titles and character names cut to max_title_characters.
std::vector<GeneratedEvent> bounded_events(std::vector<GeneratedEvent> generated);

// The title key of the title's first max_title_characters characters.
std::string bounded_title_key(std::string_view title);

// "{title}: {description}", the description empty when there is none.
std::string event_embedding_text(std::string_view title, const OptText& description);

class TimelineDedup {
public:
    // Embeds every stored event, one request at a time; an event whose embedding fails takes part in the
    // title tests only.
    TimelineDedup(const std::vector<database::TimelineEvent>& existing, rag::EmbeddingService& embedder);

    // The title tests against every stored event, on bounded title keys (equal keys; similarity above 0.8;
    // above 0.6 with one key inside the other), then, only when none held, the meaning test: the event's embedding
    // against every embedded stored event, a cosine above 0.7 when both dates are given and equal ignoring case, else
    // above 0.8. An event whose own embedding fails passes the meaning test.
    bool is_duplicate(const GeneratedEvent& event) const;

    // The events of `generated` that are no duplicates, in their order.
    std::vector<GeneratedEvent> keep_new(std::vector<GeneratedEvent> generated) const;

    std::size_t embedded_count() const;

private:
    struct Known {
        std::string title;
        std::string key;
        std::optional<std::string> date_key;
        std::optional<rag::Embedding> vector;
    };
    std::vector<Known> m_known;
    rag::EmbeddingService& m_embedder;
};

} // namespace velmora::assistant

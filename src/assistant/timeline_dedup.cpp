/*
 * Decides which generated timeline events are new by comparing them with the existing ones, first
 * by title and then by embedding. The constructor prepares a key, a date key and, where embedding
 * works, a vector for each existing event; later checks only read this list. Titles are compared
 * in lower case and cut to a fixed number of characters, and generated replies can be bounded the
 * same way beforehand.
 */
#include "assistant/timeline_dedup.hpp"

#include "assistant/similarity.hpp"
#include "common/log.hpp"
#include "common/unicode.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace velmora::assistant {

namespace {

constexpr auto log_target = log::target<"commands">;

constexpr char32_t capital_dotted_i = 0x0130;
constexpr char32_t combining_dot_above = 0x0307;

// Dates are compared as text, not parsed: "March 3" equals "march 3" but not "3 March".
std::optional<std::string> date_key(const OptText& date) {
    if (!date)
        return std::nullopt;
    return title_key(*date);
}

// Returns an owning copy, since bounded_events assigns the result back to the string it was cut
// from.
std::string cut_title(std::string_view title) {
    return std::string(unicode::first_characters(title, max_title_characters));
}

// Expects keys from bounded_title_key, as the comparison itself does not fold case.
bool title_matches(std::string_view existing_key, std::string_view generated_key) {
    if (existing_key == generated_key)
        return true;
    // The distance is at least the difference of the lengths: past 0.4 of the longer, no test can hold.
    const auto existing_length = unicode::count_characters(existing_key);
    const auto generated_length = unicode::count_characters(generated_key);
    const auto longer = std::max(existing_length, generated_length);
    const auto shorter = std::min(existing_length, generated_length);
    // With lengths 10 and 6 the score could be at most 0.6, which neither test below accepts, so
    // the distance table is skipped. Two empty keys have already matched as equal.
    if (static_cast<double>(longer - shorter) >= 0.4 * static_cast<double>(longer))
        return false;
    const double score = similarity(existing_key, generated_key);
    if (score > 0.8)
        return true;
    // A middling score needs one key to contain the other: "the siege" and "the siege ii" differ
    // by 3 of 12 characters, score 0.75, and match by containment.
    return score > 0.6 && (existing_key.find(generated_key) != std::string_view::npos ||
                           generated_key.find(existing_key) != std::string_view::npos);
}

} // namespace

std::string title_key(std::string_view title) {
    std::string key;
    key.reserve(title.size());
    for (std::size_t offset = 0; offset < title.size();) {
        auto decoded = unicode::decode_at(title, offset);
        // This letter lower-cases to two code points, "i" and a combining dot, while
        // unicode::to_lower yields just one.
        if (decoded.code_point == capital_dotted_i) {
            key.push_back('i');
            unicode::append_utf8(key, combining_dot_above);
        } else if (decoded.code_point < 0x80) {
            auto c = static_cast<char>(decoded.code_point);
            key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        } else {
            unicode::append_utf8(key, unicode::to_lower(decoded.code_point));
        }
        offset += decoded.length;
    }
    return key;
}

std::vector<GeneratedEvent> bounded_events(std::vector<GeneratedEvent> generated) {
    // The guard matters: resize on a shorter list would pad it with empty events.
    if (generated.size() > max_events_per_reply)
        generated.resize(max_events_per_reply);
    for (auto& event : generated) {
        event.title = cut_title(event.title);
        if (!event.characters)
            continue;
        if (event.characters->size() > max_characters_per_event)
            event.characters->resize(max_characters_per_event);
        for (auto& character : *event.characters)
            character.name = cut_title(character.name);
    }
    return generated;
}

// Cuts before lower-casing, so the limit counts the title's own characters even where one letter
// becomes two. A full title and its cut form therefore give the same key.
std::string bounded_title_key(std::string_view title) {
    return title_key(unicode::first_characters(title, max_title_characters));
}

// Existing and generated events must both use this form for their vectors to be comparable.
// Without a description, "Siege" becomes "Siege: ".
std::string event_embedding_text(std::string_view title, const OptText& description) {
    return fmt::format("{}: {}", title, description ? std::string_view(*description) : std::string_view());
}

TimelineDedup::TimelineDedup(const std::vector<database::TimelineEvent>& existing, rag::EmbeddingService& embedder)
    : m_embedder(embedder) {
    m_known.reserve(existing.size());
    for (const auto& event : existing) {
        // Embeds once per existing event. A failure is not passed on: the event stays known
        // without a vector and can still match by title.
        auto vector = embedder.embed(event_embedding_text(event.title, event.description));
        m_known.push_back({event.title, bounded_title_key(event.title), date_key(event.date),
                           vector ? std::optional<rag::Embedding>(std::move(*vector)) : std::nullopt});
    }
}

// All titles are tried before any embedding, so a title match costs no call to the embedder.
bool TimelineDedup::is_duplicate(const GeneratedEvent& event) const {
    const auto key = bounded_title_key(event.title);
    for (const auto& known : m_known) {
        if (title_matches(known.key, key))
            return true;
    }

    auto vector = m_embedder.embed(event_embedding_text(event.title, event.description));
    // If the event cannot be embedded, only the titles decide, and it counts as new.
    if (!vector)
        return false;
    const auto generated_date = date_key(event.date);
    for (const auto& known : m_known) {
        if (!known.vector)
            continue;
        // The same date on both sides lowers the bar: a score of 0.75 is a duplicate with equal
        // dates and new otherwise. An absent date never counts as equal.
        const float threshold = generated_date && known.date_key && *generated_date == *known.date_key ? 0.7f : 0.8f;
        const float score = cosine(*vector, *known.vector);
        if (score > threshold) {
            log::debug(log_target, "Skipping duplicate event '{}' (similar to '{}', score: {}, threshold: {})",
                       event.title, known.title, score, threshold);
            return true;
        }
    }
    return false;
}

// Keeps the order of the input. Events are checked against the existing ones only, not against
// each other, because m_known does not change here.
std::vector<GeneratedEvent> TimelineDedup::keep_new(std::vector<GeneratedEvent> generated) const {
    std::vector<GeneratedEvent> kept;
    kept.reserve(generated.size());
    for (auto& event : generated) {
        if (!is_duplicate(event))
            kept.push_back(std::move(event));
    }
    return kept;
}

// Smaller than the number of existing events when some could not be embedded.
std::size_t TimelineDedup::embedded_count() const {
    std::size_t count = 0;
    for (const auto& known : m_known)
        count += known.vector ? 1 : 0;
    return count;
}

} // namespace velmora::assistant

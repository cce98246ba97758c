/*
 * Turns one parsed JSON element into a suggested event without failing on its shape. Each value is
 * looked up by key, and a missing key or a value of the wrong type ends in the same fallback.
 */
#include "assistant/reply_records.hpp"

namespace velmora::assistant {

namespace {

// The pointer looks into `element` and must not outlive it. A non-object gives null, so array
// entries of any kind can be passed in.
const json::ordered* member(const json::ordered& element, std::string_view key) {
    if (!element.is_object())
        return nullptr;
    auto it = element.find(key);
    return it == element.end() ? nullptr : &*it;
}

OptText text_member(const json::ordered& element, std::string_view key) {
    const auto* value = member(element, key);
    if (value && value->is_string())
        return value->get<std::string>();
    return std::nullopt;
}

} // namespace

SuggestedEvent suggested_event_from(const json::ordered& element) {
    SuggestedEvent event;
    event.title = text_member(element, "title").value_or("Untitled");
    event.date = text_member(element, "date");
    event.description = text_member(element, "description");
    if (const auto* characters = member(element, "characters"); characters && characters->is_array()) {
        // Engaged before the loop, so an empty array gives an empty list and not an absent one. An
        // entry such as 5 still adds a character, "Unknown" and "unaware".
        event.characters.emplace();
        for (const auto& entry : *characters) {
            event.characters->push_back({text_member(entry, "name").value_or("Unknown"),
                                         text_member(entry, "awareness_level").value_or("unaware")});
        }
    }
    return event;
}

} // namespace velmora::assistant

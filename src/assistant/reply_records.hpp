// The records that the generator and checker commands read from a model's JSON reply, and the ones they
// hand back to the page. Each record lists its fields in order: that order is the order of its JSON keys
// when written and of its values in the array form the reader also accepts. Absent optional values are
// written as null, never left out.
#pragma once

#include "database/records.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace velmora::assistant {

using database::Field;
using database::OptText;

// One entry of GeneratedEvent::characters. Both values are plain strings, so the writer has no
// null form for them.
struct GeneratedCharacter {
    std::string name;
    std::string awareness_level;

    // The writers never put this name into the JSON.
    static constexpr const char* record_name = "GeneratedCharacter";
    // write_reply_json walks this tuple and takes both the key text and the member pointer from
    // it. A member that is added to the struct but not here is not written, though the defaulted
    // comparison still sees it.
    static constexpr auto fields = std::tuple{
        Field{"name", &GeneratedCharacter::name},
        Field{"awareness_level", &GeneratedCharacter::awareness_level},
    };
    bool operator==(const GeneratedCharacter&) const = default;
};

// Only the title is a plain string; the other values can be absent. An event with just a title is
// written as {"title":"Siege","date":null,"description":null,"characters":null}.
struct GeneratedEvent {
    std::string title;
    OptText date;
    OptText description;
    // An empty list differs from an absent one.
    std::optional<std::vector<GeneratedCharacter>> characters;

    static constexpr const char* record_name = "GeneratedEvent";
    static constexpr auto fields = std::tuple{
        Field{"title", &GeneratedEvent::title},
        Field{"date", &GeneratedEvent::date},
        Field{"description", &GeneratedEvent::description},
        Field{"characters", &GeneratedEvent::characters},
    };
    // An absent character list and an empty one compare unequal, and the order of the entries
    // counts.
    bool operator==(const GeneratedEvent&) const = default;
};

// All four values are free text: neither the issue type nor the severity is limited to a set of
// values by this type.
struct TimelineIssue {
    std::string issue_type;
    std::string description;
    std::string suggestion;
    std::string severity;

    static constexpr const char* record_name = "TimelineIssue";
    static constexpr auto fields = std::tuple{
        Field{"issue_type", &TimelineIssue::issue_type},
        Field{"description", &TimelineIssue::description},
        Field{"suggestion", &TimelineIssue::suggestion},
        Field{"severity", &TimelineIssue::severity},
    };
    bool operator==(const TimelineIssue&) const = default;
};

// Allies and enemies are one string each, not lists, so each is written as a single JSON string.
struct SuggestedCharacter {
    std::string name;
    std::string role;
    std::string description;
    std::string personality;
    std::string goals;
    std::string appearance;
    std::string allies;
    std::string enemies;

    static constexpr const char* record_name = "SuggestedCharacter";
    // The order matters in the array form: the second value is the role here, but the personality
    // in GeneratedCharacterProfile, which has neither role nor description.
    static constexpr auto fields = std::tuple{
        Field{"name", &SuggestedCharacter::name},
        Field{"role", &SuggestedCharacter::role},
        Field{"description", &SuggestedCharacter::description},
        Field{"personality", &SuggestedCharacter::personality},
        Field{"goals", &SuggestedCharacter::goals},
        Field{"appearance", &SuggestedCharacter::appearance},
        Field{"allies", &SuggestedCharacter::allies},
        Field{"enemies", &SuggestedCharacter::enemies},
    };
    bool operator==(const SuggestedCharacter&) const = default;
};

// Since all three values are strings, swapping two entries of `fields` still compiles, but
// array-form values then land in the wrong members.
struct SuggestedResearchTopic {
    std::string title;
    std::string query;
    std::string reason;

    static constexpr const char* record_name = "SuggestedResearchTopic";
    static constexpr auto fields = std::tuple{
        Field{"title", &SuggestedResearchTopic::title},
        Field{"query", &SuggestedResearchTopic::query},
        Field{"reason", &SuggestedResearchTopic::reason},
    };
    bool operator==(const SuggestedResearchTopic&) const = default;
};

// Has the same shape as GeneratedLore except for its third key, "context" instead of "details",
// and its first, "name" instead of "title".
struct ExtractedEntity {
    std::string name;
    std::string type;
    std::string context;

    static constexpr const char* record_name = "ExtractedEntity";
    static constexpr auto fields = std::tuple{
        Field{"name", &ExtractedEntity::name},
        Field{"type", &ExtractedEntity::type},
        Field{"context", &ExtractedEntity::context},
    };
    bool operator==(const ExtractedEntity&) const = default;
};

struct GeneratedLore {
    std::string title;
    std::string type;
    std::string details;

    static constexpr const char* record_name = "GeneratedLore";
    static constexpr auto fields = std::tuple{
        Field{"title", &GeneratedLore::title},
        Field{"type", &GeneratedLore::type},
        Field{"details", &GeneratedLore::details},
    };
    bool operator==(const GeneratedLore&) const = default;
};

// SuggestedCharacter without the role and the description; the remaining keys keep the same
// relative order.
struct GeneratedCharacterProfile {
    std::string name;
    std::string personality;
    std::string goals;
    std::string appearance;
    std::string allies;
    std::string enemies;

    static constexpr const char* record_name = "GeneratedCharacterProfile";
    static constexpr auto fields = std::tuple{
        Field{"name", &GeneratedCharacterProfile::name},
        Field{"personality", &GeneratedCharacterProfile::personality},
        Field{"goals", &GeneratedCharacterProfile::goals},
        Field{"appearance", &GeneratedCharacterProfile::appearance},
        Field{"allies", &GeneratedCharacterProfile::allies},
        Field{"enemies", &GeneratedCharacterProfile::enemies},
    };
    bool operator==(const GeneratedCharacterProfile&) const = default;
};

// Holds the same two values as GeneratedCharacter but is a separate type with its own record name.
// suggested_event_from fills it by position, name first, so the two members must keep this
// declaration order.
struct SuggestedCharacterInEvent {
    std::string name;
    std::string awareness_level;

    static constexpr const char* record_name = "SuggestedCharacterInEvent";
    static constexpr auto fields = std::tuple{
        Field{"name", &SuggestedCharacterInEvent::name},
        Field{"awareness_level", &SuggestedCharacterInEvent::awareness_level},
    };
    bool operator==(const SuggestedCharacterInEvent&) const = default;
};

// Has the keys of GeneratedEvent in the same order, but can also be built leniently by
// suggested_event_from, which gives it a title in every case.
struct SuggestedEvent {
    std::string title;
    OptText date;
    OptText description;
    // Absent when suggested_event_from finds no array under "characters"; an array, even an empty
    // one, gives a list.
    std::optional<std::vector<SuggestedCharacterInEvent>> characters;

    static constexpr const char* record_name = "SuggestedEvent";
    static constexpr auto fields = std::tuple{
        Field{"title", &SuggestedEvent::title},
        Field{"date", &SuggestedEvent::date},
        Field{"description", &SuggestedEvent::description},
        Field{"characters", &SuggestedEvent::characters},
    };
    bool operator==(const SuggestedEvent&) const = default;
};

// ---- writers: compact, keys in field order, nulls written ----

template<class R>
void write_reply_json(std::string& out, const R& record);

namespace detail {

inline void write_reply_value(std::string& out, const std::string& value) {
    json::write_string(out, value);
}
inline void write_reply_value(std::string& out, const OptText& value) {
    json::write_value(out, value);
}
// Calls back into write_reply_json for each element, so a record holding a list of records nests
// as deep as the types do. An empty list gives [].
template<class R>
void write_reply_value(std::string& out, const std::vector<R>& records) {
    out.push_back('[');
    for (std::size_t i = 0; i < records.size(); ++i) {
        // The comma goes before each element but the first, so none trails.
        if (i)
            out.push_back(',');
        write_reply_json(out, records[i]);
    }
    out.push_back(']');
}
// Keeps absent and empty apart in the output: null for no list, [] for an empty one.
template<class R>
void write_reply_value(std::string& out, const std::optional<std::vector<R>>& records) {
    if (records)
        write_reply_value(out, *records);
    else
        out += "null";
}

} // namespace detail

// Picks the writer of each value by the member's type through the detail overloads. The qualified
// call finds only overloads declared above this template, so a new member type needs its overload
// up there.
template<class R>
void write_reply_json(std::string& out, const R& record) {
    out.push_back('{');
    bool first = true;
    // The fold over the comma operator runs the fields from left to right, which fixes the key
    // order. `first` is cleared inside the same step, so each later key gets a comma: name "Ann"
    // and level "aware" give {"name":"Ann","awareness_level":"aware"}.
    std::apply(
        [&](const auto&... field) {
            ((out += first ? "" : ",", first = false, json::write_string(out, field.name), out.push_back(':'),
              detail::write_reply_value(out, record.*(field.member))),
             ...);
        },
        R::fields);
    out.push_back('}');
}

template<class R>
std::string reply_json(const R& record) {
    std::string out;
    write_reply_json(out, record);
    return out;
}

// More specialised than the overload above, so a vector picks this one and is written as an array
// instead of being taken for a record with `fields`.
template<class R>
std::string reply_json(const std::vector<R>& records) {
    std::string out;
    detail::write_reply_value(out, records);
    return out;
}

// One suggested event from one element of the reply's array, however malformed: strings are taken as
// they are, anything else falls back to "Untitled", null, "Unknown" or "unaware".
SuggestedEvent suggested_event_from(const json::ordered& element);

} // namespace velmora::assistant

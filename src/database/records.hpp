// The record types handed out by the database: one per kind of row. A record is a plain value; its
// field order is its JSON member order, and its JSON keys are its field names exactly.
//
// Writers append straight to an output text (compact for command results and snapshots, pretty for
// book files); readers take values straight from the text in one pass. For the seven records that are
// read back, what either writer produces reads back to an equal record.
#pragma once

#include "common/json.hpp"

#include <array>
#include <cstdint>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace velmora::database {

using OptText = std::optional<std::string>;
using OptBytes = std::optional<std::vector<std::uint8_t>>;

// Pairs a JSON key with a pointer to the member it stands for. T keeps the member's exact type,
// which is how the generic readers and writers below pick the right overload and tell required
// fields from optional ones at compile time.
template<class Record, class T>
struct Field {
    const char* name;
    T Record::*member;
};
// Lets the tables below write Field{"id", &Book::id} and have both the record and the member type
// deduced.
template<class Record, class T>
Field(const char*, T Record::*) -> Field<Record, T>;

// Only id and title are plain strings, so they are the two keys that must be present when a book
// is read from JSON; a missing key for one of the others leaves that member absent.
struct Book {
    std::string id;
    std::string title;
    OptText author;
    OptText description;
    OptText elevator_pitch;
    OptText genre;
    OptText theme;
    OptText project_type;
    OptText language;
    OptText point_of_view;
    OptText tense;

    // Handed to Reader::begin_object by read_record as the name of what is expected at that
    // position.
    static constexpr const char* record_name = "struct Book";
    // The one list that the row reader, the JSON writers and the JSON reader all walk. A member
    // left out of it would be neither written nor read, yet would still count in operator==; a
    // member moved in it changes the JSON order and the column order a select has to follow.
    static constexpr auto fields = std::tuple{
        Field{"id", &Book::id},
        Field{"title", &Book::title},
        Field{"author", &Book::author},
        Field{"description", &Book::description},
        Field{"elevator_pitch", &Book::elevator_pitch},
        Field{"genre", &Book::genre},
        Field{"theme", &Book::theme},
        Field{"project_type", &Book::project_type},
        Field{"language", &Book::language},
        Field{"point_of_view", &Book::point_of_view},
        Field{"tense", &Book::tense},
    };
    bool operator==(const Book&) const = default;
};

// The kinds of node, stored as their text form. Folder is only written by the sample project; a page
// creates the other six. Node::type stays text, so a stored kind this list lacks still reads.
enum class NodeType { Chapter, Scene, Section, Note, Character, Setting, Folder };

// Searched in both directions by the two functions below. Raising the size without adding a row
// would leave a value-initialized pair, Chapter with an empty text, and parse_node_type("") would
// then answer Chapter.
inline constexpr std::array<std::pair<NodeType, std::string_view>, 7> node_type_texts{{
    {NodeType::Chapter, "chapter"},
    {NodeType::Scene, "scene"},
    {NodeType::Section, "section"},
    {NodeType::Note, "note"},
    {NodeType::Character, "character"},
    {NodeType::Setting, "setting"},
    {NodeType::Folder, "folder"},
}};

// Kept by hand beside the table above and not derived from it, so a new kind has to be added to
// the enum, to the table and here.
inline constexpr std::array<NodeType, 7> all_node_types{NodeType::Chapter, NodeType::Scene,     NodeType::Section,
                                                        NodeType::Note,    NodeType::Character, NodeType::Setting,
                                                        NodeType::Folder};

// Gives an empty view for a value that has no row in the table. The views point at string
// literals, so the result stays valid for the whole run.
constexpr std::string_view node_type_text(NodeType type) {
    for (const auto& [known, text] : node_type_texts) {
        if (known == type)
            return text;
    }
    return {};
}

// The match is exact and case-sensitive: "scene" gives Scene, while "Scene" or an empty text gives
// nullopt.
constexpr std::optional<NodeType> parse_node_type(std::string_view text) {
    for (const auto& [known, known_text] : node_type_texts) {
        if (known_text == text)
            return known;
    }
    return std::nullopt;
}

// order_index and word_count start at 0 here, but that default does not excuse a missing key:
// read_record treats plain integers as required, so a node text without "word_count" fails with
// "missing field `word_count`".
struct Node {
    std::string id;
    std::string book_id;
    OptText parent_id;
    std::string type;
    std::string title;
    OptText content;
    std::int32_t order_index = 0;
    std::int32_t word_count = 0;
    std::string status;
    OptText point_of_view;
    OptText tense;
    OptText summary;
    OptText last_summarized_at;
    OptText updated_at;
    OptText chapter_notes;

    static constexpr const char* record_name = "struct Node";
    static constexpr auto fields = std::tuple{
        Field{"id", &Node::id},
        Field{"book_id", &Node::book_id},
        Field{"parent_id", &Node::parent_id},
        Field{"type", &Node::type},
        Field{"title", &Node::title},
        Field{"content", &Node::content},
        Field{"order_index", &Node::order_index},
        Field{"word_count", &Node::word_count},
        Field{"status", &Node::status},
        Field{"point_of_view", &Node::point_of_view},
        Field{"tense", &Node::tense},
        Field{"summary", &Node::summary},
        Field{"last_summarized_at", &Node::last_summarized_at},
        Field{"updated_at", &Node::updated_at},
        Field{"chapter_notes", &Node::chapter_notes},
    };
    bool operator==(const Node&) const = default;
};

// image_data stands at index 6, between enemies and image_metadata. A select that feeds
// record_from_row without loading the portrait still has to give a column there, such as NULL, or
// image_metadata would be looked for one place too far.
struct CharacterProfile {
    std::string node_id;
    OptText goals;
    OptText personality;
    OptText appearance;
    OptText allies;
    OptText enemies;
    // An absent value and an empty byte list are two different states, and operator== tells them
    // apart.
    OptBytes image_data;
    OptText image_metadata;

    static constexpr const char* record_name = "struct CharacterProfile";
    static constexpr auto fields = std::tuple{
        Field{"node_id", &CharacterProfile::node_id},
        Field{"goals", &CharacterProfile::goals},
        Field{"personality", &CharacterProfile::personality},
        Field{"appearance", &CharacterProfile::appearance},
        Field{"allies", &CharacterProfile::allies},
        Field{"enemies", &CharacterProfile::enemies},
        Field{"image_data", &CharacterProfile::image_data},
        Field{"image_metadata", &CharacterProfile::image_metadata},
    };
    bool operator==(const CharacterProfile&) const = default;
};

struct SettingProfile {
    std::string node_id;
    OptText setting_type;
    OptText details;

    static constexpr const char* record_name = "struct SettingProfile";
    static constexpr auto fields = std::tuple{
        Field{"node_id", &SettingProfile::node_id},
        Field{"setting_type", &SettingProfile::setting_type},
        Field{"details", &SettingProfile::details},
    };
    bool operator==(const SettingProfile&) const = default;
};

struct TimelineEvent {
    std::string id;
    std::string book_id;
    std::string title;
    OptText description;
    OptText date;
    std::int32_t order_index = 0;

    static constexpr const char* record_name = "struct TimelineEvent";
    static constexpr auto fields = std::tuple{
        Field{"id", &TimelineEvent::id},       Field{"book_id", &TimelineEvent::book_id},
        Field{"title", &TimelineEvent::title}, Field{"description", &TimelineEvent::description},
        Field{"date", &TimelineEvent::date},   Field{"order_index", &TimelineEvent::order_index},
    };
    bool operator==(const TimelineEvent&) const = default;
};

// Holds no event id, so code that receives one has to know from elsewhere which event it belongs
// to.
struct EventCharacter {
    std::string character_id;
    std::string character_name;
    std::string awareness_level;
    OptText perspective_notes;

    static constexpr const char* record_name = "struct EventCharacter";
    static constexpr auto fields = std::tuple{
        Field{"character_id", &EventCharacter::character_id},
        Field{"character_name", &EventCharacter::character_name},
        Field{"awareness_level", &EventCharacter::awareness_level},
        Field{"perspective_notes", &EventCharacter::perspective_notes},
    };
    bool operator==(const EventCharacter&) const = default;
};

struct Tag {
    std::string id;
    std::string book_id;
    std::string name;
    OptText color;

    static constexpr const char* record_name = "struct Tag";
    static constexpr auto fields = std::tuple{
        Field{"id", &Tag::id},
        Field{"book_id", &Tag::book_id},
        Field{"name", &Tag::name},
        Field{"color", &Tag::color},
    };
    bool operator==(const Tag&) const = default;
};

// Both members are plain strings, so a text that lacks either key is refused.
struct NodeTag {
    std::string node_id;
    std::string tag_id;

    static constexpr const char* record_name = "struct NodeTag";
    static constexpr auto fields = std::tuple{
        Field{"node_id", &NodeTag::node_id},
        Field{"tag_id", &NodeTag::tag_id},
    };
    bool operator==(const NodeTag&) const = default;
};

struct ProjectStyle {
    std::string id;
    std::string book_id;
    std::string name;
    std::string prompt;
    OptText created_at;

    static constexpr const char* record_name = "struct ProjectStyle";
    static constexpr auto fields = std::tuple{
        Field{"id", &ProjectStyle::id},
        Field{"book_id", &ProjectStyle::book_id},
        Field{"name", &ProjectStyle::name},
        Field{"prompt", &ProjectStyle::prompt},
        Field{"created_at", &ProjectStyle::created_at},
    };
    bool operator==(const ProjectStyle&) const = default;
};

struct BookCover {
    std::string book_id;
    OptBytes image_data;
    OptText image_metadata;

    static constexpr const char* record_name = "struct BookCover";
    static constexpr auto fields = std::tuple{
        Field{"book_id", &BookCover::book_id},
        Field{"image_data", &BookCover::image_data},
        Field{"image_metadata", &BookCover::image_metadata},
    };
    bool operator==(const BookCover&) const = default;
};

struct Conversation {
    std::string id;
    std::string character_id;
    std::string created_at;

    static constexpr const char* record_name = "struct Conversation";
    static constexpr auto fields = std::tuple{
        Field{"id", &Conversation::id},
        Field{"character_id", &Conversation::character_id},
        Field{"created_at", &Conversation::created_at},
    };
    bool operator==(const Conversation&) const = default;
};

struct BookConversation {
    std::string id;
    std::string book_id;
    std::string created_at;

    static constexpr const char* record_name = "struct BookConversation";
    static constexpr auto fields = std::tuple{
        Field{"id", &BookConversation::id},
        Field{"book_id", &BookConversation::book_id},
        Field{"created_at", &BookConversation::created_at},
    };
    bool operator==(const BookConversation&) const = default;
};

struct ChatMessage {
    std::string id;
    std::string conversation_id;
    std::string role;
    std::string content;
    std::string created_at;
    OptText metadata;

    static constexpr const char* record_name = "struct ChatMessage";
    static constexpr auto fields = std::tuple{
        Field{"id", &ChatMessage::id},
        Field{"conversation_id", &ChatMessage::conversation_id},
        Field{"role", &ChatMessage::role},
        Field{"content", &ChatMessage::content},
        Field{"created_at", &ChatMessage::created_at},
        Field{"metadata", &ChatMessage::metadata},
    };
    bool operator==(const ChatMessage&) const = default;
};

// Carries only what identifies and describes a snapshot; the snapshot's content is no member of
// it.
struct ProjectSnapshotHeader {
    std::string id;
    std::string book_id;
    OptText description;
    std::string created_at;

    static constexpr const char* record_name = "struct ProjectSnapshotHeader";
    static constexpr auto fields = std::tuple{
        Field{"id", &ProjectSnapshotHeader::id},
        Field{"book_id", &ProjectSnapshotHeader::book_id},
        Field{"description", &ProjectSnapshotHeader::description},
        Field{"created_at", &ProjectSnapshotHeader::created_at},
    };
    bool operator==(const ProjectSnapshotHeader&) const = default;
};

// ---- writers ----

template<class R>
void write_json(std::string& out, const R& record) {
    out.push_back('{');
    bool first = true;
    // The comma operator fixes the order within each field (separator, key, colon, value) and from
    // field to field. A NodeTag with the ids n1 and t1 becomes {"node_id":"n1","tag_id":"t1"}, and
    // `first` is what keeps a comma from standing before node_id.
    std::apply(
        [&](const auto&... field) {
            ((out += first ? "" : ",", first = false, json::write_string(out, field.name), out.push_back(':'),
              json::write_value(out, record.*(field.member))),
             ...);
        },
        R::fields);
    out.push_back('}');
}

// Being more specialized than the template above, this overload wins for a vector, which has no
// `fields` of its own. An empty list gives [].
template<class R>
void write_json(std::string& out, const std::vector<R>& records) {
    out.push_back('[');
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i)
            out.push_back(',');
        write_json(out, records[i]);
    }
    out.push_back(']');
}

// Takes a single record or a vector of records; overload resolution on write_json decides which
// form is written.
template<class T>
std::string to_json(const T& value) {
    std::string out;
    write_json(out, value);
    return out;
}

// Level 3 gives six spaces. The level must not be negative, because the cast to an unsigned size
// would turn it into an enormous count.
inline void write_indent(std::string& out, int level) {
    out.append(static_cast<std::size_t>(level) * 2, ' ');
}

// The pretty form: members one per line, two spaces per nesting level; `level` is the nesting level
// at which the object stands in the whole document.
template<class R>
void write_json_pretty(std::string& out, const R& record, int level) {
    // The opening brace goes where the output already stands, since the caller has written the
    // indent or the key before it. At level 1 the members are indented by four spaces and the
    // closing brace by two.
    out.push_back('{');
    bool first = true;
    std::apply(
        [&](const auto&... field) {
            ((out += first ? "\n" : ",\n", first = false, write_indent(out, level + 1),
              json::write_string(out, field.name), out += ": ", json::write_value(out, record.*(field.member))),
             ...);
        },
        R::fields);
    out.push_back('\n');
    write_indent(out, level);
    out.push_back('}');
}

// Here `level` is that of the list itself: at level 0 the brackets stand at the margin, each
// record's braces at two spaces and its members at four. An empty list stays on one line as [].
template<class R>
void write_json_pretty(std::string& out, const std::vector<R>& records, int level) {
    if (records.empty()) {
        out += "[]";
        return;
    }
    out.push_back('[');
    for (std::size_t i = 0; i < records.size(); ++i) {
        out += i ? ",\n" : "\n";
        // Needed because the record writer indents its members and closing brace but not its
        // opening one.
        write_indent(out, level + 1);
        write_json_pretty(out, records[i], level + 1);
    }
    out.push_back('\n');
    write_indent(out, level);
    out.push_back(']');
}

// ---- readers ----

namespace detail {

// The overloads from here on are chosen by the exact type of the record member. A member of a new
// type needs one here, one of read_column if it is read from a row, and a json::write_value that
// accepts it.
inline Result<void> read_field(json::Reader& r, std::string& v) {
    v = TRY(json::read_text(r));
    return {};
}
inline Result<void> read_field(json::Reader& r, OptText& v) {
    v = TRY(json::read_optional_text(r));
    return {};
}
inline Result<void> read_field(json::Reader& r, std::int32_t& v) {
    v = TRY(json::read_i32(r));
    return {};
}
inline Result<void> read_field(json::Reader& r, std::optional<std::int32_t>& v) {
    v = TRY(json::read_optional_i32(r));
    return {};
}
inline Result<void> read_field(json::Reader& r, OptBytes& v) {
    v = TRY(json::read_optional_bytes(r));
    return {};
}

// The optional types give false, so their missing keys simply leave the member empty. A type not
// named here also counts as not required: a plain bool member, for example, could go missing
// unnoticed until it is added.
template<class T>
constexpr bool is_required = std::is_same_v<T, std::string> || std::is_same_v<T, std::int32_t>;

} // namespace detail

// Reads one record object at the reader's position: members in any order, unknown keys skipped,
// a repeated key or a missing required field fails, no defaults stand in for missing keys.
template<class R>
Result<R> read_record(json::Reader& r) {
    constexpr std::size_t count = std::tuple_size_v<decltype(R::fields)>;
    R record{};
    // One flag for each entry of R::fields, at the same index. It serves twice: to catch a
    // repeated key while reading, and to find missing keys afterwards.
    bool seen[count] = {};
    TRY(r.begin_object(R::record_name));
    while (true) {
        // Taken before the key is read, so that a duplicate-field error points at the repeated key
        // and not behind it.
        auto key_start = r.position();
        auto key = TRY(r.next_key());
        if (!key)
            break;
        // A TRY inside the lambda would only leave the lambda, so the outcome is carried out in
        // `status` and checked after the fold.
        Result<void> status{};
        bool matched = false;
        std::size_t index = 0;
        std::apply(
            [&](const auto&... field) {
                (
                    [&] {
                        // Counted before the early return, because the fold visits each field even
                        // after a match and the index has to stay in step with the tuple.
                        std::size_t i = index++;
                        if (matched || *key != field.name)
                            return;
                        matched = true;
                        // The second value is left unread; the error ends the whole call just
                        // after the fold, so the reader's position no longer matters.
                        if (seen[i]) {
                            status = std::unexpected(r.error_at(key_start, fmt::format("duplicate field `{}`", *key)));
                            return;
                        }
                        seen[i] = true;
                        status = detail::read_field(r, record.*(field.member));
                    }(),
                    ...);
            },
            R::fields);
        // The value of an unknown key has to be consumed all the same, otherwise the next call of
        // next_key would start on that value.
        if (!matched)
            status = r.skip_value();
        TRY(std::move(status));
    }
    const char* missing = nullptr;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... field) {
            (
                [&] {
                    std::size_t i = index++;
                    using T = std::remove_cvref_t<decltype(record.*(field.member))>;
                    // Keeps the first missing field in declaration order, whatever the order in
                    // the text: an empty object read as a Tag reports `id`, though book_id and
                    // name are missing too.
                    if (!missing && detail::is_required<T> && !seen[i])
                        missing = field.name;
                }(),
                ...);
        },
        R::fields);
    if (missing)
        return std::unexpected(r.error_here(fmt::format("missing field `{}`", missing)));
    return record;
}

// Reads an object whose members are `keys`, in any order: unknown keys are skipped, a repeated key fails,
// and so does a missing one among the first `required` (all by default). read_member(index) reads the
// value of keys[index] at the reader's position.
template<std::size_t N, class ReadMember>
Result<void> read_members(json::Reader& r, std::string_view expected_name, const std::array<std::string_view, N>& keys,
                          ReadMember&& read_member, std::size_t required = N) {
    // Works like the seen flags of read_record, but for keys given at run time, where the caller
    // decides what to do with each value.
    std::array<bool, N> seen{};
    TRY(r.begin_object(expected_name));
    while (true) {
        auto key_start = r.position();
        auto key = TRY(r.next_key());
        if (!key)
            break;
        std::size_t index = 0;
        // Ends at N when the key is not in the list, which the next test takes as unknown.
        while (index < N && keys[index] != *key)
            ++index;
        if (index == N) {
            TRY(r.skip_value());
            continue;
        }
        if (seen[index])
            return std::unexpected(r.error_at(key_start, fmt::format("duplicate field `{}`", *key)));
        seen[index] = true;
        // read_member has to consume exactly the one value, since the loop goes straight on to the
        // next key. Its error ends the call.
        TRY(read_member(index));
    }
    // Optional keys therefore belong at the end of `keys`: with three keys and `required` 2, only
    // the third may be missing. `required` must not exceed N, as it bounds the index into both
    // arrays.
    for (std::size_t index = 0; index < required; ++index) {
        if (!seen[index])
            return std::unexpected(r.error_here(fmt::format("missing field `{}`", keys[index])));
    }
    return {};
}

// Reads a JSON array of records.
template<class R>
Result<std::vector<R>> read_record_list(json::Reader& r) {
    // The first element that fails ends the read, and the records gathered before it are dropped
    // with the list. Repeated keys are checked within one element only, so two records with the
    // same id both go in.
    std::vector<R> out;
    TRY(r.begin_array("a sequence"));
    while (TRY(r.has_next_element()))
        out.push_back(TRY(read_record<R>(r)));
    return out;
}

// Reads a whole text that holds exactly one record.
template<class R>
Result<R> parse_record(std::string_view text) {
    json::Reader r(text);
    auto record = TRY(read_record<R>(r));
    // Runs after the record is complete, so that a valid record followed by something else is an
    // error and not a silent success.
    TRY(r.finish());
    return record;
}

} // namespace velmora::database

/*
 * Reads a model's JSON reply into records in one forward pass over a shared json::Reader. The two
 * entry points read a list or a single record, then call finish() on the same reader. Each record
 * type supplies a tuple of field names and member pointers, and the templates walk that tuple,
 * choosing a read_value overload by the member's type. The first error travels up through TRY and
 * ends the read, so a caller gets complete records or an error, never a partial list.
 */
#include "assistant/reply_reader.hpp"

#include <fmt/format.h>

namespace velmora::assistant {

namespace {

// Declared early because the calls form a cycle: a list reads records, and a record's field may
// itself be a list.
template<class R>
Result<R> read_record(json::Reader& r);

// A wrong JSON type at the cursor; the end of the text is no type at all.
Error type_error(json::Reader& r, std::string_view expected) {
    if (r.at_end())
        return r.error_here("EOF while parsing a value");
    return r.error_here(fmt::format("invalid type: {}, expected {}", r.describe_next(), expected));
}

Result<void> read_value(json::Reader& r, std::string& out) {
    if (r.peek() != '"')
        return std::unexpected(type_error(r, "a string"));
    out = TRY(r.read_string());
    return {};
}

// Null clears the field, while any other value has to be a string. The text goes into a local
// first, so a failed read leaves out as it was.
Result<void> read_value(json::Reader& r, OptText& out) {
    if (r.take_null()) {
        out.reset();
        return {};
    }
    std::string text;
    TRY(read_value(r, text));
    out = std::move(text);
    return {};
}

// Null is a type error here. Only the optional overload below accepts it, by testing for it before
// calling this.
template<class R>
Result<void> read_list(json::Reader& r, std::vector<R>& out) {
    if (r.peek() != '[')
        return std::unexpected(type_error(r, "a sequence"));
    TRY(r.begin_array("a sequence"));
    while (TRY(r.has_next_element()))
        out.push_back(TRY(read_record<R>(r)));
    return {};
}

template<class R>
Result<void> read_value(json::Reader& r, std::optional<std::vector<R>>& out) {
    if (r.take_null()) {
        out.reset();
        return {};
    }
    std::vector<R> list;
    TRY(read_list(r, list));
    out = std::move(list);
    return {};
}

// Only a plain std::string member must be present. Optional text and optional lists may be left
// out and then keep their empty default.
template<class T>
constexpr bool is_required = std::is_same_v<T, std::string>;

template<class R>
constexpr std::size_t field_count = std::tuple_size_v<decltype(R::fields)>;

template<class R>
Result<R> read_object(json::Reader& r) {
    R record{};
    bool seen[field_count<R>] = {};
    TRY(r.begin_object("a map"));
    while (true) {
        auto key = TRY(r.next_key());
        if (!key)
            break;
        Result<void> status{};
        bool matched = false;
        std::size_t index = 0;
        // The fold visits every field, since a return leaves only the inner lambda. That is why
        // matched guards the later ones, and why index advances before the test, keeping i equal
        // to the field's place in the tuple.
        std::apply(
            [&](const auto&... field) {
                (
                    [&] {
                        const std::size_t i = index++;
                        if (matched || *key != field.name)
                            return;
                        matched = true;
                        // Only known names are checked for repeats. A null value also counts as
                        // seen, so giving the field again after a null is an error.
                        if (seen[i]) {
                            // At the colon that ends the key, before the value is read.
                            status = std::unexpected(
                                r.error_at(r.position() - 1, fmt::format("duplicate field `{}`", *key)));
                            return;
                        }
                        seen[i] = true;
                        status = read_value(r, record.*(field.member));
                    }(),
                    ...);
            },
            R::fields);
        // An unknown key is tolerated, but its value still has to be consumed so that the reader
        // stands at the next key.
        if (!matched)
            status = r.skip_value();
        TRY(std::move(status));
    }
    const std::size_t closing_brace = r.position() - 1;
    const char* missing = nullptr;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... field) {
            (
                [&] {
                    const std::size_t i = index++;
                    using T = std::remove_cvref_t<decltype(record.*(field.member))>;
                    // Keeps the first absent required field in tuple order, so with two missing
                    // only the earlier one is reported.
                    if (!missing && is_required<T> && !seen[i])
                        missing = field.name;
                }(),
                ...);
        },
        R::fields);
    if (missing)
        return std::unexpected(r.error_at(closing_brace, fmt::format("missing field `{}`", missing)));
    return record;
}

// Fills the fields by position, in tuple order. Optional fields can't be omitted here, only given
// as null: two elements for a three-field record fail with "invalid length 2".
template<class R>
Result<R> read_array_form(json::Reader& r) {
    R record{};
    TRY(r.begin_array("a sequence"));
    std::size_t given = 0;
    Result<void> status{};
    std::apply(
        [&](const auto&... field) {
            (
                [&] {
                    if (!status)
                        return;
                    auto more = r.has_next_element();
                    if (!more) {
                        status = std::unexpected(more.error());
                        return;
                    }
                    if (!*more) {
                        status = std::unexpected(r.error_at(
                            r.position() - 1, fmt::format("invalid length {}, expected struct {} with {} elements",
                                                          given, R::record_name, field_count<R>)));
                        return;
                    }
                    status = read_value(r, record.*(field.member));
                    ++given;
                }(),
                ...);
        },
        R::fields);
    TRY(std::move(status));
    // The walk stops after the last field, so this call checks that the array ends there; an extra
    // element is an error.
    if (TRY(r.has_next_element()))
        return std::unexpected(r.error_here("trailing characters"));
    return record;
}

template<class R>
Result<R> read_record(json::Reader& r) {
    const char next = r.peek();
    if (next == '{')
        return read_object<R>(r);
    if (next == '[')
        return read_array_form<R>(r);
    return std::unexpected(type_error(r, fmt::format("struct {}", R::record_name)));
}

} // namespace

template<class R>
Result<std::vector<R>> read_reply_list(std::string_view text) {
    json::Reader r(text);
    std::vector<R> records;
    TRY(read_list(r, records));
    TRY(r.finish());
    return records;
}

template<class R>
Result<R> read_reply_record(std::string_view text) {
    json::Reader r(text);
    auto record = TRY(read_record<R>(r));
    TRY(r.finish());
    return record;
}

// The template bodies are visible only in this source file, so other files can link only to the
// pairings listed here. A new record type, or a new list or single form of an existing one, needs
// its own line.
template Result<std::vector<GeneratedEvent>> read_reply_list(std::string_view);
template Result<std::vector<TimelineIssue>> read_reply_list(std::string_view);
template Result<std::vector<SuggestedCharacter>> read_reply_list(std::string_view);
template Result<std::vector<SuggestedResearchTopic>> read_reply_list(std::string_view);
template Result<std::vector<ExtractedEntity>> read_reply_list(std::string_view);
template Result<std::vector<GeneratedCharacterProfile>> read_reply_list(std::string_view);
template Result<GeneratedLore> read_reply_record(std::string_view);
template Result<GeneratedCharacterProfile> read_reply_record(std::string_view);

} // namespace velmora::assistant

/*
 * Turns the JSON body of one call into typed values, key by key. The constructor walks the body
 * once and notes where each member's value begins and ends; a reader later cuts that slice out
 * with raw, parses it with lookup and checks its type. A body that could not be walked leaves one
 * stored message, which raw gives back for whatever key is asked. The byte reader works on the raw
 * slice itself, so a large array of numbers needs no JSON tree.
 */
#include "app/args.hpp"

#include <charconv>
#include <fmt/format.h>
#include <limits>

namespace velmora::app {

std::string describe_json(const json::ordered& value) {
    switch (value.type()) {
    case json::ordered::value_t::null:
        return "null";
    case json::ordered::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>());
    case json::ordered::value_t::string:
        return fmt::format("string {}", json::quote(value.get<std::string>()));
    case json::ordered::value_t::number_integer:
        return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::ordered::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::ordered::value_t::number_float:
        return fmt::format("floating point `{}`", value.dump());
    case json::ordered::value_t::array:
        return "sequence";
    case json::ordered::value_t::object:
        return "map";
    default:
        return "value";
    }
}

Error Args::invalid(std::string_view key, std::string reason) const {
    return Error(ErrorCode::Validation, fmt::format("invalid args `{}` for command `{}`: {}", key, m_command, reason));
}

// The reason repeats the command, so a missing `id` of `open` reads: invalid args `id` for command
// `open`: command open missing required key id.
Error Args::missing(std::string_view key) const {
    return invalid(key, fmt::format("command {} missing required key {}", m_command, key));
}

Error Args::wrong_type(std::string_view key, const json::ordered& found, std::string_view expected) const {
    return invalid(key, fmt::format("invalid type: {}, expected {}", describe_json(found), expected));
}

Args::Args(std::string command, std::string body, bool bytes_payload)
    : m_command(std::move(command)), m_body(std::move(body)), m_bytes_payload(bytes_payload) {
    if (m_bytes_payload)
        return;
    // Reads m_body, not the moved-from parameter, since the spans are offsets into m_body.
    // Offsets, unlike views, also stay right when an Args is moved or copied.
    json::Reader reader(m_body);
    auto members = [&]() -> Result<void> {
        TRY(reader.begin_object("a map"));
        while (auto key = TRY(reader.next_key())) {
            reader.skip_ws();
            // Taken after the white space, so the span holds the value alone: in `{"a": 12}` it
            // runs from 6 to 8, the end not included.
            auto begin = reader.position();
            TRY(reader.skip_value());
            m_members.insert_or_assign(std::move(*key), Span{begin, reader.position()});
        }
        return reader.finish();
    }();
    if (!members) {
        // Keys found before the fault go too: a body that breaks off halfway gives no values at
        // all.
        m_members.clear();
        m_body_error = std::move(members.error().message);
    }
}

// An absent key is a success with no text, and the caller decides whether that is an error. The
// view points into m_body and lasts only as long as this Args.
Result<std::optional<std::string_view>> Args::raw(std::string_view key) const {
    if (m_bytes_payload)
        return std::unexpected(
            invalid(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                     m_command, key)));
    if (m_body_error)
        return std::unexpected(invalid(key, *m_body_error));
    auto found = m_members.find(std::string(key));
    if (found == m_members.end())
        return std::optional<std::string_view>{};
    auto [begin, end] = found->second;
    return std::optional<std::string_view>(std::string_view(m_body).substr(begin, end - begin));
}

// Keeps two cases apart: an absent key gives no value, a JSON null gives a value that is null. The
// required readers therefore call an absent key missing but a null one a wrong type, while the
// optional readers take both as none.
Result<std::optional<json::ordered>> Args::lookup(std::string_view key) const {
    auto text = TRY(raw(key));
    if (!text)
        return std::optional<json::ordered>{};
    auto value = json::parse(*text);
    if (!value) // cannot happen: the span was checked when the call was read
        return std::unexpected(invalid(key, value.error().message));
    return std::optional<json::ordered>(std::move(*value));
}

Result<std::string> Args::text(std::string_view key) const {
    auto value = TRY(lookup(key));
    if (!value)
        return std::unexpected(missing(key));
    if (!value->is_string())
        return std::unexpected(wrong_type(key, *value, "a string"));
    return value->get<std::string>();
}

Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
    auto value = TRY(lookup(key));
    if (!value || value->is_null())
        return std::optional<std::string>{};
    if (!value->is_string())
        return std::unexpected(wrong_type(key, *value, "a string"));
    return std::optional<std::string>(value->get<std::string>());
}

Result<std::int32_t> Args::i32(std::string_view key) const {
    auto value = TRY(lookup(key));
    if (!value)
        return std::unexpected(missing(key));
    if (value->is_number_integer()) { // signed or unsigned storage, never a float literal
        // Compared in the type it is stored in: 18446744073709551615 read as int64 would turn into
        // -1 and pass for an i32. A number outside the range, such as 2147483648, is reported as
        // an invalid value, not as a wrong type.
        bool in_range = value->is_number_unsigned()
                            ? value->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT32_MAX)
                            : (value->get<std::int64_t>() >= INT32_MIN && value->get<std::int64_t>() <= INT32_MAX);
        if (in_range)
            return static_cast<std::int32_t>(value->get<std::int64_t>());
        return std::unexpected(invalid(key, fmt::format("invalid value: {}, expected i32", describe_json(*value))));
    }
    return std::unexpected(wrong_type(key, *value, "i32"));
}

Result<std::optional<std::int32_t>> Args::optional_i32(std::string_view key) const {
    auto value = TRY(lookup(key));
    if (!value || value->is_null())
        return std::optional<std::int32_t>{};
    return std::optional<std::int32_t>(TRY(i32(key)));
}

Result<std::uint64_t> Args::usize(std::string_view key) const {
    auto value = TRY(lookup(key));
    if (!value)
        return std::unexpected(missing(key));
    if (value->is_number_unsigned())
        return value->get<std::uint64_t>();
    if (value->is_number_integer()) // a negative literal
        return std::unexpected(invalid(key, fmt::format("invalid value: {}, expected usize", describe_json(*value))));
    return std::unexpected(wrong_type(key, *value, "usize"));
}

Result<std::vector<std::string>> Args::text_list(std::string_view key) const {
    auto value = TRY(lookup(key));
    if (!value)
        return std::unexpected(missing(key));
    if (!value->is_array())
        return std::unexpected(wrong_type(key, *value, "a sequence"));
    std::vector<std::string> out;
    out.reserve(value->size());
    for (const auto& element : *value) {
        // One element of another type fails the whole list; the message describes that element but
        // gives the list's key, not its position.
        if (!element.is_string())
            return std::unexpected(wrong_type(key, element, "a string"));
        out.push_back(element.get<std::string>());
    }
    return out;
}

Result<std::optional<std::vector<std::string>>> Args::optional_text_list(std::string_view key) const {
    auto value = TRY(lookup(key));
    if (!value || value->is_null())
        return std::optional<std::vector<std::string>>{};
    return std::optional<std::vector<std::string>>(TRY(text_list(key)));
}

Result<std::vector<std::uint8_t>> Args::bytes(std::string_view key) const {
    auto text = TRY(raw(key));
    if (!text)
        return std::unexpected(missing(key));
    json::Reader reader(*text);
    if (reader.peek() != '[') {
        auto value = TRY(lookup(key));
        return std::unexpected(wrong_type(key, *value, "a sequence"));
    }
    // A picture: millions of numbers, read in one pass when written compactly (as the page writes them).
    if (auto compact = reader.take_compact_bytes())
        return std::move(*compact);
    // Anything else is read value by value, so its faults are reported as for any other argument.
    std::vector<std::uint8_t> out;
    // An upper bound: each number takes at least a digit and a comma or bracket, so `[1,2,3]` with
    // 7 characters reserves 3.
    out.reserve(text->size() / 2);
    (void)reader.begin_array("a sequence");
    while (true) {
        auto more = reader.has_next_element();
        if (!more)
            return std::unexpected(invalid(key, more.error().message));
        if (!*more)
            break;
        char c = reader.peek();
        if (c == '-' || (c >= '0' && c <= '9')) {
            auto token = reader.read_number_token();
            if (!token)
                return std::unexpected(invalid(key, token.error().message));
            // Judged by spelling, not value: `1.0` and `1e2` are refused although both are whole
            // numbers.
            if (token->find_first_of(".eE") != std::string_view::npos)
                return std::unexpected(
                    invalid(key, fmt::format("invalid type: floating point `{}`, expected u8", *token)));
            unsigned value = 0;
            auto [end, ec] = std::from_chars(token->data(), token->data() + token->size(), value);
            // 256 fails the comparison, 4294967296 overflows unsigned and fails through ec, and a
            // minus sign is refused outright, so `-0` is an error as well.
            if (token->front() == '-' || ec != std::errc() || value > 255)
                return std::unexpected(invalid(key, fmt::format("invalid value: integer `{}`, expected u8", *token)));
            out.push_back(static_cast<std::uint8_t>(value));
        } else {
            return std::unexpected(invalid(key, fmt::format("invalid type: {}, expected u8", reader.describe_next())));
        }
    }
    return out;
}

Result<std::optional<std::vector<std::uint8_t>>> Args::optional_bytes(std::string_view key) const {
    auto text = TRY(raw(key));
    // Looks at the raw text instead of calling lookup, which would build a tree of the whole array
    // just to test for null. The reader here is a temporary, so bytes starts again from the front.
    if (!text || json::Reader(*text).take_null())
        return std::optional<std::vector<std::uint8_t>>{};
    return std::optional<std::vector<std::uint8_t>>(TRY(bytes(key)));
}

} // namespace velmora::app

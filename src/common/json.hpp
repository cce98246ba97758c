// Exact JSON writing and single-pass JSON reading for records whose bytes are fixed (stored snapshot
// documents, book files, command results), plus small helpers over nlohmann::ordered_json for the rest.
//
// The writer escapes only what JSON requires: quote, backslash, \b \t \n \f \r, and \u00xx (lower-case
// hex) for the other control characters; everything else, "/" and non-ASCII included, goes out unchanged.
// The reader walks the text once without building a tree and reports errors with line and column.
//
// Every reader here, and the tree parser, stops at max_depth levels of nesting with an ordinary reading
// error: the values we read come from the page, files and model replies, and a tree much deeper than any
// real document would otherwise cost a stack frame per level in whatever walks it later.
#pragma once

#include "common/result.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::json {

using ordered = nlohmann::ordered_json;

// Objects and arrays open at once; one more is "recursion limit exceeded".
inline constexpr std::size_t max_depth = 128;

void write_string(std::string& out, std::string_view text);
std::string quote(std::string_view text);

// Compact JSON text of a value; invalid UTF-8 in its strings becomes U+FFFD instead of throwing.
std::string compact(const ordered& value);

// Parses text into an ordered_json, with the parser's message as the error. Text nested deeper than
// max_depth is refused before the parser builds anything.
Result<ordered> parse(std::string_view text);

// "recursion limit exceeded at line L column C" when the text opens more than max_depth objects and
// arrays at once; for the places that build another kind of tree from the text.
Result<void> check_nesting(std::string_view text);

// A cursor over JSON text. Errors name what was expected and carry "at line L column C" (1-based),
// pointing at the offending value.
class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    void skip_ws();
    // Next non-whitespace character without consuming it; 0 at the end of the text.
    char peek();
    bool at_end();

    Result<void> expect(char c, std::string_view what);
    Result<std::string> read_string();
    // The raw text of a number token (validated against the JSON grammar).
    Result<std::string_view> read_number_token();
    // Skips one whole value without recursion.
    Result<void> skip_value();
    // Reads `null` when it is next; true when it was.
    bool take_null();
    // Pictures travel as arrays of byte values, millions of numbers to a call. A compact one
    // ("[0,255,16]", no white space) next is read here in one pass, and the reader moves past it; for
    // anything else (white space, a sign, a fraction, a leading zero, a value over 255) the answer is
    // none and the reader stays put, so the general readers read and report it as usual.
    std::optional<std::vector<std::uint8_t>> take_compact_bytes();
    // The same without keeping the bytes: true when one was skipped.
    bool skip_compact_bytes();

    // Iterates the members of an object: call begin_object, then next_key until it gives nullopt.
    Result<void> begin_object(std::string_view expected_name);
    Result<std::optional<std::string>> next_key();
    // Same for arrays: begin_array, then has_next_element before each element.
    Result<void> begin_array(std::string_view expected_name);
    Result<bool> has_next_element();

    // Describes the value that starts at the cursor, for invalid-type messages ("string \"2\"").
    std::string describe_next();

    Error error_here(std::string message) const;
    Error error_at(std::size_t pos, std::string message) const;
    std::size_t position() const { return m_pos; }
    // Fails unless only whitespace remains.
    Result<void> finish();

private:
    Result<std::uint32_t> read_hex4();
    Result<void> open(char bracket, std::string_view expected_name);
    Result<void> skip_scalar();

    struct Open {
        bool is_object;
        bool first; // no member read yet (so no "," is expected)
    };

    std::string_view m_text;
    std::size_t m_pos = 0;
    // The objects and arrays currently open, innermost last.
    std::vector<Open> m_open;
};

// Typed readers of one value, as the strict record rules give them.
Result<std::string> read_text(Reader& r);
Result<std::optional<std::string>> read_optional_text(Reader& r);
Result<std::int32_t> read_i32(Reader& r);
Result<std::optional<std::int32_t>> read_optional_i32(Reader& r);
Result<std::optional<std::vector<std::uint8_t>>> read_optional_bytes(Reader& r);

// Writers of one value.
void write_value(std::string& out, const std::string& v);
void write_value(std::string& out, const std::optional<std::string>& v);
void write_value(std::string& out, std::int32_t v);
void write_value(std::string& out, const std::optional<std::int32_t>& v);
void write_value(std::string& out, const std::optional<std::vector<std::uint8_t>>& v);

// Helpers over ordered_json for command arguments and loose documents.
std::optional<std::string> get_string(const ordered& obj, std::string_view key);

} // namespace velmora::json

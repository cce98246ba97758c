/*
 * Writes JSON text straight into a caller's string and reads it back through a forward cursor,
 * leaving tree building to nlohmann::json behind a nesting check. The cursor methods share m_pos,
 * the next unread byte, and m_open, the stack of brackets not yet closed. begin_object and
 * begin_array push onto that stack, while next_key and has_next_element handle commas and pop it
 * when they meet the closing bracket, so a caller must keep asking until one of them reports the
 * end. The typed readers and writers at the bottom are built on these pieces. Byte arrays first
 * try a fast scan over compact text and fall back to the element-by-element calls, which also
 * produce the error messages.
 */
#include "common/json.hpp"

#include "common/unicode.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <fmt/format.h>

namespace velmora::json {

// Copies text in runs: bytes that need no escape are only passed over, and the pending run is
// appended in one go when an escape or the end is reached. For a"b the run a goes out, then the
// escaped quote, then the run b.
void write_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The unsigned cast matters where char is signed: bytes of 0x80 and up would turn
        // negative, fall below 0x20 and be escaped as control characters.
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(text.data() + run_start, i - run_start);
        // The next run starts after the escaped byte, so that byte is never copied raw as well.
        run_start = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0f]);
        }
    }
    // Flushes what follows the last escape, or the whole text when nothing needed escaping.
    out.append(text.data() + run_start, text.size() - run_start);
    out.push_back('"');
}

std::string quote(std::string_view text) {
    std::string out;
    // Room for the text and its two quotes; escapes make the string grow past this.
    out.reserve(text.size() + 2);
    write_string(out, text);
    return out;
}

// Finds where the text first opens more than max_depth objects and arrays, skipping strings. The text
// need not be well-formed: the parser judges that afterwards.
static std::optional<std::size_t> too_deep_at(std::string_view text) {
    std::size_t depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
        case '"':
            // Runs to the closing quote so that brackets inside a string are not counted. A
            // backslash skips the character after it, which keeps an escaped quote from ending the
            // string early.
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\')
                    ++i;
            break;
        case '[':
        case '{':
            // With max_depth at 128, the 129th bracket open at once is the one whose position is
            // returned.
            if (++depth > max_depth)
                return i;
            break;
        case ']':
        case '}':
            // A stray closing bracket must not take the unsigned depth below zero, where it would
            // wrap to a huge value and make the next bracket look too deep.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return std::nullopt;
}

std::string compact(const ordered& value) {
    // The negative indent selects single-line output, and false leaves non-ASCII text unescaped.
    return value.dump(-1, ' ', false, ordered::error_handler_t::replace);
}

Result<void> check_nesting(std::string_view text) {
    // The temporary Reader is used only to turn the byte offset into a line and column.
    if (auto at = too_deep_at(text))
        return std::unexpected(Reader(text).error_at(*at, "recursion limit exceeded"));
    return {};
}

Result<ordered> parse(std::string_view text) {
    // Must come before the parse call, since it bounds the depth of the tree that call can build.
    TRY(check_nesting(text));
    try {
        return ordered::parse(text);
    } catch (const nlohmann::json::exception& e) {
        // The library reports bad text by throwing; it is turned into an ordinary error here so
        // that callers see only a Result.
        return fail(ErrorCode::Json, e.what());
    }
}

// ---- Reader ----

Error Reader::error_at(std::size_t pos, std::string message) const {
    std::size_t line = 1, column = 1;
    // A pos past the end is cut to the end of the text, so end-of-input errors can be located too.
    for (std::size_t i = 0; i < pos && i < m_text.size(); ++i) {
        if (m_text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return Error(ErrorCode::Json, fmt::format("{} at line {} column {}", message, line, column));
}

Error Reader::error_here(std::string message) const {
    return error_at(m_pos, std::move(message));
}

void Reader::skip_ws() {
    while (m_pos < m_text.size()) {
        char c = m_text[m_pos];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            break;
        ++m_pos;
    }
}

char Reader::peek() {
    skip_ws();
    // A zero byte inside the text gives the same answer as the end; at_end tells the two apart.
    return m_pos < m_text.size() ? m_text[m_pos] : '\0';
}

bool Reader::at_end() {
    skip_ws();
    return m_pos >= m_text.size();
}

Result<void> Reader::expect(char c, std::string_view what) {
    if (peek() != c) {
        // The cursor has not moved, so asking at_end here decides whether the text ran out or a
        // different character is in the way.
        if (at_end())
            return std::unexpected(error_here(fmt::format("EOF while parsing {}", what)));
        return std::unexpected(error_here(fmt::format("expected `{}` while parsing {}", c, what)));
    }
    ++m_pos;
    return {};
}

bool Reader::take_null() {
    // Nothing after the four letters is checked: in nullx the null is taken and the x is left for
    // the next call to refuse.
    if (peek() == 'n' && m_text.substr(m_pos, 4) == "null") {
        m_pos += 4;
        return true;
    }
    return false;
}

// The scan behind take_compact_bytes and skip_compact_bytes: each byte value goes to keep as it is
// read; pos moves past the array only when the whole of it is compact.
template<typename Keep>
static bool scan_compact_bytes(std::string_view text, std::size_t& pos, Keep&& keep) {
    // Works on a local index and writes pos back only on success. keep may already have received
    // values when the scan fails, so a caller that stores them has to drop them.
    const char* s = text.data();
    const std::size_t n = text.size();
    std::size_t p = pos;
    if (p >= n || s[p] != '[')
        return false;
    ++p;
    if (p < n && s[p] == ']') {
        pos = p + 1;
        return true;
    }
    // The digit's value, or more than 9 for any other character.
    auto digit = [s](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(s[at])) - '0'; };
    while (p < n) {
        // The subtraction is unsigned, so characters below '0' wrap to large numbers and one
        // comparison rejects everything that is not a digit.
        unsigned value = digit(p);
        if (value > 9)
            return false;
        ++p;
        // A lone 0 takes no more digits, so "07" fails at the separator below, as JSON wants.
        for (int more = 0; value != 0 && more < 2 && p < n && digit(p) <= 9; ++more)
            value = value * 10 + digit(p++);
        // At most three digits are read, so value cannot exceed 999 before this test. 256 fails
        // here; 2555 passes as 255 and then fails because its last 5 is not a separator. Running
        // out of text is also a failure, as a separator must follow.
        if (value > 255 || p >= n)
            return false;
        keep(static_cast<std::uint8_t>(value));
        char separator = s[p++];
        if (separator == ']') {
            pos = p;
            return true;
        }
        // After a comma the loop demands a digit, so a trailing comma as in [1,] is turned down at
        // the bracket.
        if (separator != ',')
            return false;
    }
    return false;
}

// An array one level past the nesting limit is refused by open(), whatever it holds.
std::optional<std::vector<std::uint8_t>> Reader::take_compact_bytes() {
    skip_ws();
    if (m_pos >= m_text.size() || m_text[m_pos] != '[' || m_open.size() >= max_depth)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    // Each value takes at least two characters ("0,").
    bytes.reserve((m_text.size() - m_pos) / 2);
    if (!scan_compact_bytes(m_text, m_pos, [&](std::uint8_t b) { bytes.push_back(b); }))
        return std::nullopt;
    // The reservation was sized from all the text left, not just this array, so the surplus is
    // offered back.
    bytes.shrink_to_fit();
    return bytes;
}

bool Reader::skip_compact_bytes() {
    skip_ws();
    // The depth test comes first so that an array beyond the limit leaves the cursor in place and
    // open() can report it.
    return m_open.size() < max_depth && scan_compact_bytes(m_text, m_pos, [](std::uint8_t) {});
}

// Expects the cursor just past the u of an escape. Each digit shifts the value left by four bits,
// so 00e9 becomes 0xe9.
Result<std::uint32_t> Reader::read_hex4() {
    if (m_pos + 4 > m_text.size())
        return std::unexpected(error_here("EOF while parsing a string"));
    std::uint32_t value = 0;
    // The length was checked above, so these four reads stay within the text. m_pos is already
    // past a bad digit when it is found, hence the m_pos - 1 in the error.
    for (int i = 0; i < 4; ++i) {
        char c = m_text[m_pos++];
        value <<= 4;
        if (c >= '0' && c <= '9')
            value |= static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value |= static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            value |= static_cast<std::uint32_t>(c - 'A' + 10);
        else
            return std::unexpected(error_at(m_pos - 1, "invalid escape"));
    }
    return value;
}

Result<std::string> Reader::read_string() {
    if (peek() != '"')
        return std::unexpected(error_here(fmt::format("invalid type: {}, expected a string", describe_next())));
    ++m_pos;
    std::string out;
    // As in write_string, plain characters are gathered as a run, here from the opening quote or
    // the last escape, and copied when the next escape or the closing quote is met.
    std::size_t run_start = m_pos;
    while (true) {
        if (m_pos >= m_text.size())
            return std::unexpected(error_here("EOF while parsing a string"));
        char c = m_text[m_pos];
        if (c == '"') {
            out.append(m_text.data() + run_start, m_pos - run_start);
            ++m_pos;
            return out;
        }
        if (static_cast<unsigned char>(c) < 0x20)
            return std::unexpected(error_here("control character (\\u0000-\\u001F) found while parsing a string"));
        if (c != '\\') {
            ++m_pos;
            continue;
        }
        // Flushes the run before the backslash, so the decoded character lands after it in the
        // right order.
        out.append(m_text.data() + run_start, m_pos - run_start);
        ++m_pos;
        if (m_pos >= m_text.size())
            return std::unexpected(error_here("EOF while parsing a string"));
        char e = m_text[m_pos++];
        switch (e) {
        case '"':
            out.push_back('"');
            break;
        case '\\':
            out.push_back('\\');
            break;
        case '/':
            out.push_back('/');
            break;
        case 'b':
            out.push_back('\b');
            break;
        case 'f':
            out.push_back('\f');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 'u': {
            auto cp = TRY(read_hex4());
            // Code points above 0xFFFF are written as two escapes, a leading half and a trailing
            // half; either one alone is an error.
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                if (m_text.substr(m_pos, 2) != "\\u")
                    return std::unexpected(error_here("unexpected end of hex escape"));
                m_pos += 2;
                auto low = TRY(read_hex4());
                if (low < 0xDC00 || low > 0xDFFF)
                    return std::unexpected(error_here("lone leading surrogate in hex escape"));
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                return std::unexpected(error_here("lone trailing surrogate in hex escape"));
            }
            unicode::append_utf8(out, cp);
            break;
        }
        default:
            return std::unexpected(error_at(m_pos - 1, "invalid escape"));
        }
        // The escape is fully consumed at this point, so the next run starts behind it.
        run_start = m_pos;
    }
}

// Returns a view into the reader's text, not a copy, so it is valid only as long as that text. The
// scan uses its own index p and moves m_pos only on success, so a failed attempt costs nothing but
// the skipped white space.
Result<std::string_view> Reader::read_number_token() {
    skip_ws();
    std::size_t start = m_pos;
    auto digit = [&](std::size_t p) { return p < m_text.size() && m_text[p] >= '0' && m_text[p] <= '9'; };
    std::size_t p = m_pos;
    if (p < m_text.size() && m_text[p] == '-')
        ++p;
    if (!digit(p))
        return std::unexpected(error_at(start, "invalid number"));
    // A leading zero ends the integer part: 01 yields the token 0, and the 1 is left for whatever
    // reads next to reject.
    if (m_text[p] == '0') {
        ++p;
    } else {
        while (digit(p))
            ++p;
    }
    if (p < m_text.size() && m_text[p] == '.') {
        ++p;
        // JSON requires a digit after the point, so 1. is an error located just past the point.
        if (!digit(p))
            return std::unexpected(error_at(p, "invalid number"));
        while (digit(p))
            ++p;
    }
    if (p < m_text.size() && (m_text[p] == 'e' || m_text[p] == 'E')) {
        ++p;
        if (p < m_text.size() && (m_text[p] == '+' || m_text[p] == '-'))
            ++p;
        if (!digit(p))
            return std::unexpected(error_at(p, "invalid number"));
        while (digit(p))
            ++p;
    }
    m_pos = p;
    return m_text.substr(start, p - start);
}

// Used to build error messages, so beyond skipping white space it must not move the cursor. Where
// it has to read a value, it does so on a copy of the reader.
std::string Reader::describe_next() {
    char c = peek();
    switch (c) {
    case '"': {
        Reader copy = *this;
        auto s = copy.read_string();
        // A string that is itself malformed is described only by its kind, so the message stays
        // about the wrong type.
        if (s)
            return fmt::format("string {}", quote(*s));
        return "string";
    }
    case '{':
        return "map";
    case '[':
        return "sequence";
    case 'n':
        return "null";
    case 't':
        return "boolean `true`";
    case 'f':
        return "boolean `false`";
    case '\0':
        return "end of input";
    default: {
        Reader copy = *this;
        auto n = copy.read_number_token();
        if (!n)
            return fmt::format("character `{}`", c);
        // Judged by spelling: 1e2 is called floating point although its value is whole.
        bool integral = n->find_first_of(".eE") == std::string_view::npos;
        return fmt::format("{} `{}`", integral ? "integer" : "floating point", *n);
    }
    }
}

Result<void> Reader::skip_scalar() {
    char c = peek();
    switch (c) {
    case '"':
        // The string is decoded and thrown away, so bad escapes are reported even inside values
        // that are skipped.
        TRY(read_string());
        return {};
    case 't':
        if (m_text.substr(m_pos, 4) == "true") {
            m_pos += 4;
            return {};
        }
        break;
    case 'f':
        if (m_text.substr(m_pos, 5) == "false") {
            m_pos += 5;
            return {};
        }
        break;
    case 'n':
        if (take_null())
            return {};
        break;
    case '\0':
        return std::unexpected(error_here("EOF while parsing a value"));
    default:
        if (c == '-' || (c >= '0' && c <= '9')) {
            TRY(read_number_token());
            return {};
        }
    }
    // Reached by misspelled literals such as trux, which break out of the switch, and by
    // characters that start no value.
    return std::unexpected(error_here("expected value"));
}

Result<void> Reader::skip_value() {
    // Brackets the caller already has open are not touched: the walk ends when the stack is back
    // to this height. For {"a":[1, 2]} it rises by two and returns after the outer brace closes.
    const std::size_t outer = m_open.size();
    while (true) {
        char c = peek();
        if (c == '{')
            TRY(begin_object("a map"));
        else if (c == '[' && !skip_compact_bytes())
            TRY(begin_array("a sequence"));
        else if (c != '[')
            TRY(skip_scalar());
        // Close what ends here, up to the next value still to skip.
        while (m_open.size() > outer) {
            // Both calls pop the stack themselves when they meet the closing bracket. The inner
            // loop then asks the parent whether it has more, so a run of closing brackets is
            // handled without recursion.
            bool more = m_open.back().is_object ? TRY(next_key()).has_value() : TRY(has_next_element());
            if (more)
                break;
        }
        // A scalar or compact array at the top never raises the stack, so it returns here on the
        // first pass.
        if (m_open.size() == outer)
            return {};
    }
}

Result<void> Reader::open(char bracket, std::string_view expected_name) {
    if (peek() != bracket)
        return std::unexpected(
            error_here(fmt::format("invalid type: {}, expected {}", describe_next(), expected_name)));
    // Tested before the push, so m_open never holds more than max_depth entries.
    if (m_open.size() >= max_depth)
        return std::unexpected(error_here("recursion limit exceeded"));
    ++m_pos;
    m_open.push_back({bracket == '{', true});
    return {};
}

Result<void> Reader::begin_object(std::string_view expected_name) {
    return open('{', expected_name);
}

// Needs an object opened by begin_object as the innermost open value. On success the key and its
// colon are consumed and the cursor stands before the member's value, which the caller must read
// or skip before calling again.
Result<std::optional<std::string>> Reader::next_key() {
    char c = peek();
    if (c == '}') {
        ++m_pos;
        m_open.pop_back();
        return std::optional<std::string>{};
    }
    // A comma is due before every member but the first.
    if (!m_open.back().first) {
        if (c != ',')
            return std::unexpected(error_here(c ? "expected `,` or `}`" : "EOF while parsing an object"));
        ++m_pos;
        c = peek();
    }
    // Also catches a closing brace after a comma, so a trailing comma in an object is reported as
    // a bad key.
    if (c != '"')
        return std::unexpected(error_here(c ? "key must be a string" : "EOF while parsing an object"));
    m_open.back().first = false;
    auto key = TRY(read_string());
    TRY(expect(':', "an object"));
    return std::optional<std::string>(std::move(key));
}

Result<void> Reader::begin_array(std::string_view expected_name) {
    return open('[', expected_name);
}

// The array counterpart of next_key. It consumes the comma but not the element, so the caller must
// read or skip one value after each true.
Result<bool> Reader::has_next_element() {
    char c = peek();
    if (c == ']') {
        ++m_pos;
        m_open.pop_back();
        return false;
    }
    if (!m_open.back().first) {
        if (c != ',')
            return std::unexpected(error_here(c ? "expected `,` or `]`" : "EOF while parsing a list"));
        ++m_pos;
        // A closing bracket straight after the start is an empty array, but after a comma it is an
        // error, which is why it is tested a second time here.
        if (peek() == ']')
            return std::unexpected(error_here("trailing comma"));
    }
    if (c == '\0')
        return std::unexpected(error_here("EOF while parsing a list"));
    m_open.back().first = false;
    return true;
}

Result<void> Reader::finish() {
    if (!at_end())
        return std::unexpected(error_here("trailing characters"));
    return {};
}

// ---- typed values ----

Result<std::string> read_text(Reader& r) {
    if (r.peek() != '"')
        return std::unexpected(r.error_here(fmt::format("invalid type: {}, expected a string", r.describe_next())));
    return r.read_string();
}

Result<std::optional<std::string>> read_optional_text(Reader& r) {
    // null is tried first because read_text would report it as a wrong type.
    if (r.take_null())
        return std::optional<std::string>{};
    return std::optional<std::string>(TRY(read_text(r)));
}

// Reads a whole number and accepts it only from lo to hi inclusive. The expected name appears only
// in error messages.
static Result<std::int64_t> read_integer_in(Reader& r, std::int64_t lo, std::int64_t hi, std::string_view expected) {
    char c = r.peek();
    if (c != '-' && !(c >= '0' && c <= '9'))
        return std::unexpected(r.error_here(fmt::format("invalid type: {}, expected {}", r.describe_next(), expected)));
    r.skip_ws();
    // Kept because reading the token moves the cursor, while the errors below must point at the
    // start of the number.
    auto start = r.position();
    auto token = TRY(r.read_number_token());
    if (token.find_first_of(".eE") != std::string_view::npos)
        return std::unexpected(
            r.error_at(start, fmt::format("invalid type: floating point `{}`, expected {}", token, expected)));
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    // The error code has to be checked along with the range: a number too large for 64 bits leaves
    // value at 0, which could lie between lo and hi.
    if (ec != std::errc() || value < lo || value > hi)
        return std::unexpected(
            r.error_at(start, fmt::format("invalid value: integer `{}`, expected {}", token, expected)));
    return value;
}

Result<std::int32_t> read_i32(Reader& r) {
    auto v = TRY(read_integer_in(r, INT32_MIN, INT32_MAX, "i32"));
    // The range check above makes this narrowing lossless.
    return static_cast<std::int32_t>(v);
}

Result<std::optional<std::int32_t>> read_optional_i32(Reader& r) {
    if (r.take_null())
        return std::optional<std::int32_t>{};
    return std::optional<std::int32_t>(TRY(read_i32(r)));
}

Result<std::optional<std::vector<std::uint8_t>>> read_optional_bytes(Reader& r) {
    if (r.take_null())
        return std::optional<std::vector<std::uint8_t>>{};
    // A refusal leaves the cursor at the bracket, so the loop below starts over from the same
    // place. In [0, 256] the space stops the fast scan, and the slower path then reports 256 with
    // its position.
    if (auto compact = r.take_compact_bytes())
        return compact;
    TRY(r.begin_array("a sequence of bytes"));
    std::vector<std::uint8_t> bytes;
    while (TRY(r.has_next_element())) {
        auto v = TRY(read_integer_in(r, 0, 255, "u8"));
        bytes.push_back(static_cast<std::uint8_t>(v));
    }
    return std::optional<std::vector<std::uint8_t>>(std::move(bytes));
}

void write_value(std::string& out, const std::string& v) {
    write_string(out, v);
}

void write_value(std::string& out, const std::optional<std::string>& v) {
    if (v)
        write_string(out, *v);
    else
        out += "null";
}

void write_value(std::string& out, std::int32_t v) {
    // The longest value, -2147483648, takes 11 characters, so the conversion cannot run out of
    // room.
    char buf[16];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

void write_value(std::string& out, const std::optional<std::int32_t>& v) {
    if (v)
        write_value(out, *v);
    else
        out += "null";
}

void write_value(std::string& out, const std::optional<std::vector<std::uint8_t>>& v) {
    if (!v) {
        out += "null";
        return;
    }
    // A picture is millions of values: the text is sized once and each value written from a table.
    static const auto digits = [] {
        // Value 16 is stored as the characters 1 and 6, an unused place and the count 2. Three
        // places are enough because 255 is the largest value.
        std::array<std::array<char, 4>, 256> table{}; // the digits, then their count in the last place
        for (unsigned value = 0; value < 256; ++value) {
            auto [end, ec] = std::to_chars(table[value].data(), table[value].data() + 3, value);
            table[value][3] = static_cast<char>(end - table[value].data());
        }
        return table;
    }();
    // Sized exactly and written in place, without first clearing megabytes that are written over anyway.
    std::size_t length = 2 + (v->empty() ? 0 : v->size() - 1);
    for (std::uint8_t value : *v)
        length += static_cast<std::size_t>(digits[value][3]);
    // The size handed to the writer may be more than asked for (GCC 12 passes the grown capacity), so
    // the place and the final length are taken from here.
    const std::size_t start = out.size();
    // Text already in out is kept, and the array is written right behind it. The callback must
    // fill exactly length characters, which holds because both passes take digit counts from the
    // same table.
    out.resize_and_overwrite(start + length, [&](char* data, std::size_t) {
        char* at = data + start;
        *at++ = '[';
        for (std::size_t i = 0; i < v->size(); ++i) {
            if (i)
                *at++ = ',';
            const auto& entry = digits[(*v)[i]];
            // Copies only the digits in use; the count in the last place never reaches the output.
            std::memcpy(at, entry.data(), static_cast<std::size_t>(entry[3]));
            at += entry[3];
        }
        *at = ']';
        return start + length;
    });
}

// A value that is not an object, a missing key and a member of another type all give nullopt, so
// callers cannot tell them apart. An empty string is still returned as a value.
std::optional<std::string> get_string(const ordered& obj, std::string_view key) {
    if (!obj.is_object())
        return std::nullopt;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

} // namespace velmora::json

/*
 * Decodes, checks, converts and classifies UTF-8 text one code point at a time. The lenient path
 * runs through decode_at, which takes at least one byte per call, so the loops built on it end on
 * any input. The strict path runs through utf8_sequence_length, on which first_invalid_utf8 and
 * to_valid_utf8 rest. Results go back to UTF-8 through append_utf8, and the category tests share
 * one lookup. The functions keep no state between calls.
 */
#include "common/unicode.hpp"

#include <array>
#include <utf8proc.h>

namespace velmora::unicode {

Decoded decode_at(std::string_view text, std::size_t offset) {
    utf8proc_int32_t code_point = -1;
    auto remaining = static_cast<utf8proc_ssize_t>(text.size() - offset);
    auto length =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + offset), remaining, &code_point);
    // Reporting a length of 1 on failure lets the caller resume at the very next byte, so a valid
    // character after a bad byte is still found.
    if (length <= 0 || code_point < 0)
        return {replacement_character, 1};
    return {static_cast<char32_t>(code_point), static_cast<std::size_t>(length)};
}

// Cuts only where a decoded character ends, so a valid sequence is never split. It counts code
// points: a letter followed by a combining accent takes two of `count`.
std::string_view first_characters(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t taken = 0; taken < count && end < text.size(); ++taken)
        end += decode_at(text, end).length;
    return text.substr(0, end);
}

std::size_t count_characters(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t offset = 0; offset < text.size(); ++count)
        offset += decode_at(text, offset).length;
    return count;
}

// The lead byte fixes the length and the range allowed for the second byte; later bytes need only
// be 80 to BF. E2 82 AC gives 3, while ED A0 80 gives 0 because A0 is above the 9F allowed after
// ED. `offset` must lie inside the text.
std::size_t utf8_sequence_length(std::string_view text, std::size_t offset) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(offset);
    if (lead < 0x80)
        return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // overlong
        else if (lead == 0xED)
            high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90; // overlong
        else if (lead == 0xF4)
            high = 0x8F; // above U+10FFFF
    } else {
        // Stray continuation bytes (80 to BF), C0, C1 and F5 to FF can never start a sequence.
        return 0;
    }
    // The length test comes first, so a sequence cut off by the end of the text is rejected before
    // its missing bytes are read.
    if (offset + length > text.size() || byte(offset + 1) < low || byte(offset + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(offset + i) < 0x80 || byte(offset + i) > 0xBF)
            return 0;
    return length;
}

std::size_t first_invalid_utf8(std::string_view text) {
    for (std::size_t offset = 0; offset < text.size();) {
        if (static_cast<unsigned char>(text[offset]) < 0x80) { // most text is ASCII
            ++offset;
            continue;
        }
        auto length = utf8_sequence_length(text, offset);
        if (!length)
            return offset;
        offset += length;
    }
    return std::string_view::npos;
}

std::u32string to_code_points(std::string_view text) {
    std::u32string out;
    // Each code point takes at least one byte, so the byte count is an upper bound and the loop
    // never reallocates.
    out.reserve(text.size());
    for (std::size_t offset = 0; offset < text.size();) {
        auto decoded = decode_at(text, offset);
        out.push_back(decoded.code_point);
        offset += decoded.length;
    }
    return out;
}

void append_utf8(std::string& out, char32_t code_point) {
    std::array<utf8proc_uint8_t, 4> buffer{};
    auto length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(code_point), buffer.data());
    if (length <= 0) {
        // Not encodable (a surrogate or out of range): keep the text valid.
        length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(replacement_character), buffer.data());
    }
    out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(length));
}

std::string to_utf8(std::u32string_view code_points) {
    std::string out;
    out.reserve(code_points.size());
    for (char32_t c : code_points)
        append_utf8(out, c);
    return out;
}

bool is_white_space(char32_t c) {
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        // These 11 spaces and the 14 cases above make up the 25; the zero-width space U+200B lies
        // just outside the range.
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Valid text is copied whole; otherwise the checked prefix is kept and only the rest is walked.
// The bytes E2 82 41 become two U+FFFD and "A", since the scan moves one byte after each failure.
std::string to_valid_utf8(std::string_view text) {
    std::size_t bad = first_invalid_utf8(text);
    if (bad == std::string_view::npos)
        return std::string(text);
    std::string out(text.substr(0, bad));
    for (std::size_t offset = bad; offset < text.size();) {
        std::size_t length = utf8_sequence_length(text, offset);
        if (length == 0) {
            append_utf8(out, replacement_character);
            ++offset;
        } else {
            out.append(text.substr(offset, length));
            offset += length;
        }
    }
    return out;
}

// Returns a view into the caller's text, so it lives only as long as that text. For " a b " begin
// is 1 and end moves to 2 after "a" and to 4 after "b", giving "a b"; the inner space is kept
// because "b" follows it. Text of white space alone leaves end equal to begin and gives an empty
// view.
std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto decoded = decode_at(text, begin);
        if (!is_white_space(decoded.code_point))
            break;
        begin += decoded.length;
    }
    // Walk forward to find the end of the last character that is not white space.
    std::size_t end = begin;
    for (std::size_t offset = begin; offset < text.size();) {
        auto decoded = decode_at(text, offset);
        offset += decoded.length;
        if (!is_white_space(decoded.code_point))
            end = offset;
    }
    return text.substr(begin, end - begin);
}

namespace {
utf8proc_category_t category(char32_t c) {
    // Values beyond the last code point count as unassigned, so is_other accepts them and the
    // other category tests refuse them.
    if (c > 0x10FFFF)
        return UTF8PROC_CATEGORY_CN;
    return utf8proc_category(static_cast<utf8proc_int32_t>(c));
}
} // namespace

bool is_punctuation(char32_t c) {
    switch (category(c)) {
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
        return true;
    default:
        return false;
    }
}

bool is_nonspacing_mark(char32_t c) {
    return category(c) == UTF8PROC_CATEGORY_MN;
}

bool is_control(char32_t c) {
    return category(c) == UTF8PROC_CATEGORY_CC;
}

bool is_other(char32_t c) {
    switch (category(c)) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
        return true;
    default:
        return false;
    }
}

// U+00E9 is appended as U+0065 U+0301. Each call handles one character by itself, so combining
// marks from separate calls are not put into canonical order.
void append_nfd(std::u32string& out, char32_t c) {
    // A canonical decomposition is at most 4 code points long in current Unicode; 8 leaves room.
    std::array<utf8proc_int32_t, 8> buffer{};
    int last_boundclass = 0;
    auto count =
        utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), buffer.data(),
                                static_cast<utf8proc_ssize_t>(buffer.size()), UTF8PROC_DECOMPOSE, &last_boundclass);
    // A negative count is an error and one above the buffer size means the result did not fit;
    // either way the character is kept as it was.
    if (count <= 0 || count > static_cast<utf8proc_ssize_t>(buffer.size())) {
        out.push_back(c);
        return;
    }
    for (utf8proc_ssize_t i = 0; i < count; ++i)
        out.push_back(static_cast<char32_t>(buffer[static_cast<std::size_t>(i)]));
}

char32_t to_lower(char32_t c) {
    if (c > 0x10FFFF)
        return c;
    return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

// A mapped character can need more or fewer bytes than its source: U+023A takes two, its lower
// case U+2C65 three. Offsets into the result therefore need not match the input, and the reserve
// is only an estimate.
std::string to_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        auto decoded = decode_at(text, at);
        append_utf8(out, to_lower(decoded.code_point));
        at += decoded.length;
    }
    return out;
}

std::string to_upper(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        auto decoded = decode_at(text, at);
        // No range check is needed before this lookup, because decode_at yields either a decoded
        // code point or U+FFFD.
        append_utf8(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(decoded.code_point))));
        at += decoded.length;
    }
    return out;
}

} // namespace velmora::unicode

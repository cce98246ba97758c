/*
 * Turns the bytes of a response body into valid UTF-8. decode_body settles the encoding in a fixed
 * order: a byte-order mark, then the label that charset_of takes from the Content-Type, then
 * UTF-8. A label passes through iconv_name_for, which looks it up in the table, and decode_as then
 * either checks the bytes as UTF-8 or hands them to iconv. Nothing is kept between calls: each
 * conversion opens and closes its own converter.
 */
#include "research/charset.hpp"

#include "common/unicode.hpp"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>

namespace velmora::research {

namespace {

// Labels pages use for their encodings, mapped as browsers map them (several old labels name a wider
// encoding than they say: "iso-8859-1" and "us-ascii" mean windows-1252), to the names glibc's iconv
// knows. A label missing here counts as UTF-8.
struct Label {
    // Must be lower case and without spaces around it: iconv_name_for lowers and trims the page's
    // label, then compares exactly, so an entry with a capital letter would never match.
    std::string_view label;
    // decode_as tests this name for "UTF-8" and for the prefix "UTF-16", so those spellings choose
    // the decoding path and are not free to change.
    std::string_view iconv_name;
};
// Searched from the top, first match wins, so the order would matter only if a label stood here
// twice.
constexpr auto labels = std::to_array<Label>({
    {"unicode-1-1-utf-8", "UTF-8"},
    {"unicode11utf8", "UTF-8"},
    {"unicode20utf8", "UTF-8"},
    {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"},
    {"x-unicode20utf8", "UTF-8"},
    {"866", "IBM866"},
    {"cp866", "IBM866"},
    {"csibm866", "IBM866"},
    {"ibm866", "IBM866"},
    {"csisolatin2", "ISO-8859-2"},
    {"iso-8859-2", "ISO-8859-2"},
    {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"},
    {"iso88592", "ISO-8859-2"},
    {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"},
    {"l2", "ISO-8859-2"},
    {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"},
    {"iso-8859-3", "ISO-8859-3"},
    {"iso-ir-109", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"},
    {"iso88593", "ISO-8859-3"},
    {"iso_8859-3", "ISO-8859-3"},
    {"l3", "ISO-8859-3"},
    {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"},
    {"iso-8859-4", "ISO-8859-4"},
    {"iso-ir-110", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"},
    {"iso88594", "ISO-8859-4"},
    {"iso_8859-4", "ISO-8859-4"},
    {"l4", "ISO-8859-4"},
    {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"},
    {"cyrillic", "ISO-8859-5"},
    {"iso-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5"},
    {"iso8859-5", "ISO-8859-5"},
    {"iso88595", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"},
    {"asmo-708", "ISO-8859-6"},
    {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"},
    {"csisolatinarabic", "ISO-8859-6"},
    {"ecma-114", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"},
    {"iso-8859-6-e", "ISO-8859-6"},
    {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6"},
    {"iso8859-6", "ISO-8859-6"},
    {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"},
    {"ecma-118", "ISO-8859-7"},
    {"elot_928", "ISO-8859-7"},
    {"greek", "ISO-8859-7"},
    {"greek8", "ISO-8859-7"},
    {"iso-8859-7", "ISO-8859-7"},
    {"iso-ir-126", "ISO-8859-7"},
    {"iso8859-7", "ISO-8859-7"},
    {"iso88597", "ISO-8859-7"},
    {"iso_8859-7", "ISO-8859-7"},
    {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"},
    {"csisolatinhebrew", "ISO-8859-8"},
    {"hebrew", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-8-e", "ISO-8859-8"},
    {"iso-ir-138", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8"},
    {"iso88598", "ISO-8859-8"},
    {"iso_8859-8", "ISO-8859-8"},
    {"visual", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8"},
    {"iso-8859-8-i", "ISO-8859-8"},
    {"logical", "ISO-8859-8"},
    {"csisolatin6", "ISO-8859-10"},
    {"iso-8859-10", "ISO-8859-10"},
    {"iso-ir-157", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"},
    {"iso885910", "ISO-8859-10"},
    {"l6", "ISO-8859-10"},
    {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"},
    {"iso8859-13", "ISO-8859-13"},
    {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"},
    {"iso8859-14", "ISO-8859-14"},
    {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"},
    {"iso-8859-15", "ISO-8859-15"},
    {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"},
    {"iso_8859-15", "ISO-8859-15"},
    {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"},
    {"koi", "KOI8-R"},
    {"koi8", "KOI8-R"},
    {"koi8-r", "KOI8-R"},
    {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"},
    {"koi8-u", "KOI8-U"},
    {"csmacintosh", "MACINTOSH"},
    {"mac", "MACINTOSH"},
    {"macintosh", "MACINTOSH"},
    {"x-mac-roman", "MACINTOSH"},
    {"dos-874", "CP874"},
    {"iso-8859-11", "CP874"},
    {"iso8859-11", "CP874"},
    {"iso885911", "CP874"},
    {"tis-620", "CP874"},
    {"windows-874", "CP874"},
    {"cp1250", "CP1250"},
    {"windows-1250", "CP1250"},
    {"x-cp1250", "CP1250"},
    {"cp1251", "CP1251"},
    {"windows-1251", "CP1251"},
    {"x-cp1251", "CP1251"},
    {"ansi_x3.4-1968", "CP1252"},
    {"ascii", "CP1252"},
    {"cp1252", "CP1252"},
    {"cp819", "CP1252"},
    {"csisolatin1", "CP1252"},
    {"ibm819", "CP1252"},
    {"iso-8859-1", "CP1252"},
    {"iso-ir-100", "CP1252"},
    {"iso8859-1", "CP1252"},
    {"iso88591", "CP1252"},
    {"iso_8859-1", "CP1252"},
    {"iso_8859-1:1987", "CP1252"},
    {"l1", "CP1252"},
    {"latin1", "CP1252"},
    {"us-ascii", "CP1252"},
    {"windows-1252", "CP1252"},
    {"x-cp1252", "CP1252"},
    {"cp1253", "CP1253"},
    {"windows-1253", "CP1253"},
    {"x-cp1253", "CP1253"},
    {"cp1254", "CP1254"},
    {"csisolatin5", "CP1254"},
    {"iso-8859-9", "CP1254"},
    {"iso-ir-148", "CP1254"},
    {"iso8859-9", "CP1254"},
    {"iso88599", "CP1254"},
    {"iso_8859-9", "CP1254"},
    {"l5", "CP1254"},
    {"latin5", "CP1254"},
    {"windows-1254", "CP1254"},
    {"x-cp1254", "CP1254"},
    {"cp1255", "CP1255"},
    {"windows-1255", "CP1255"},
    {"x-cp1255", "CP1255"},
    {"cp1256", "CP1256"},
    {"windows-1256", "CP1256"},
    {"x-cp1256", "CP1256"},
    {"cp1257", "CP1257"},
    {"windows-1257", "CP1257"},
    {"x-cp1257", "CP1257"},
    {"cp1258", "CP1258"},
    {"windows-1258", "CP1258"},
    {"x-cp1258", "CP1258"},
    {"chinese", "GBK"},
    {"csgb2312", "GBK"},
    {"csiso58gb231280", "GBK"},
    {"gb2312", "GBK"},
    {"gb_2312", "GBK"},
    {"gb_2312-80", "GBK"},
    {"gbk", "GBK"},
    {"iso-ir-58", "GBK"},
    {"x-gbk", "GBK"},
    {"gb18030", "GB18030"},
    {"big5", "BIG5-HKSCS"},
    {"big5-hkscs", "BIG5-HKSCS"},
    {"cn-big5", "BIG5-HKSCS"},
    {"csbig5", "BIG5-HKSCS"},
    {"x-x-big5", "BIG5-HKSCS"},
    {"cseucpkdfmtjapanese", "EUC-JP"},
    {"euc-jp", "EUC-JP"},
    {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"},
    {"iso-2022-jp", "ISO-2022-JP"},
    {"csshiftjis", "CP932"},
    {"ms932", "CP932"},
    {"ms_kanji", "CP932"},
    {"shift-jis", "CP932"},
    {"shift_jis", "CP932"},
    {"sjis", "CP932"},
    {"windows-31j", "CP932"},
    {"x-sjis", "CP932"},
    {"cseuckr", "CP949"},
    {"csksc56011987", "CP949"},
    {"euc-kr", "CP949"},
    {"iso-ir-149", "CP949"},
    {"korean", "CP949"},
    {"ks_c_5601-1987", "CP949"},
    {"ks_c_5601-1989", "CP949"},
    {"ksc5601", "CP949"},
    {"ksc_5601", "CP949"},
    {"windows-949", "CP949"},
    {"unicodefffe", "UTF-16BE"},
    {"utf-16be", "UTF-16BE"},
    {"csunicode", "UTF-16LE"},
    {"iso-10646-ucs-2", "UTF-16LE"},
    {"ucs-2", "UTF-16LE"},
    {"unicode", "UTF-16LE"},
    {"unicodefeff", "UTF-16LE"},
    {"utf-16", "UTF-16LE"},
    {"utf-16le", "UTF-16LE"},
});

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which
// bytes from 0x80 up would be where char is signed.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Spaces as the encoding standard trims them around a label.
std::string_view trim_ascii(std::string_view text) {
    // The vertical tab is left out, so this set is narrower than what std::isspace accepts.
    constexpr std::string_view spaces = " \t\n\f\r";
    auto first = text.find_first_not_of(spaces);
    // Empty or all-space text ends here; the subtraction below needs a real position.
    if (first == std::string_view::npos)
        return {};
    // For " utf-8 " the first kept index is 1 and the last is 5, so the length is 5 - 1 + 1 = 5.
    return text.substr(first, text.find_last_not_of(spaces) - first + 1);
}

// " ISO-8859-1 " is trimmed and lowered to "iso-8859-1" and gives "CP1252". The returned view
// points at a string literal, so it outlives the label passed in.
std::string_view iconv_name_for(std::string_view label) {
    auto wanted = ascii_lower(trim_ascii(label));
    for (auto& known : labels)
        if (known.label == wanted)
            return known.iconv_name;
    // An empty label, as from "charset=", matches no entry and ends here too.
    return "UTF-8";
}

// Decodes with iconv, one U+FFFD for each invalid or truncated unit. `unit` is the width of a code
// unit, so a bad UTF-16 pair is skipped as a whole unit rather than shifting the rest of the text.
std::string decode_with_iconv(std::string_view body, std::string_view iconv_name, std::size_t unit) {
    // iconv_open wants a NUL-terminated name, which a string_view does not promise, hence the
    // temporary string; it lives until the call returns.
    iconv_t converter = iconv_open("UTF-8", std::string(iconv_name).c_str());
    // iconv_open signals failure with -1, not null. The body is then read as UTF-8, so the caller
    // still gets text.
    if (converter == reinterpret_cast<iconv_t>(-1))
        return unicode::to_valid_utf8(body);
    std::string out;
    // Only a first guess: a one-byte Cyrillic letter takes two bytes in UTF-8, so the string may
    // still have to grow.
    out.reserve(body.size() + body.size() / 2);
    // The cast only satisfies iconv's signature, which takes a non-const pointer; the input bytes
    // are not written to.
    char* in = const_cast<char*>(body.data());
    std::size_t in_left = body.size();
    // Output is collected in rounds of at most this size, so the loop works for a body of any
    // length.
    std::array<char, 16384> buffer;
    while (in_left > 0) {
        char* out_ptr = buffer.data();
        std::size_t out_left = buffer.size();
        // iconv moves `in` and lowers `in_left` past what it converted even when it fails, so the
        // next round starts exactly where this one stopped.
        std::size_t done = iconv(converter, &in, &in_left, &out_ptr, &out_left);
        // Appended before the result is looked at: text converted ahead of a bad byte is already
        // in the buffer and would be overwritten by the next round.
        out.append(buffer.data(), buffer.size() - out_left);
        // Any result but -1 means that the whole input was consumed.
        if (done != static_cast<std::size_t>(-1))
            break;
        // The buffer is full but the input is fine, so the loop goes on with an empty buffer and
        // no replacement character.
        if (errno == E2BIG)
            continue;
        unicode::append_utf8(out, unicode::replacement_character);
        if (errno == EINVAL) // the body ends inside a sequence
            break;
        // With a unit of 2, a stray UTF-16LE surrogate 00 DC before 41 00 is skipped whole and "A"
        // follows; skipping one byte would pair DC with 41 and garble the rest. The minimum keeps
        // the unsigned `in_left` from wrapping around.
        std::size_t skip = std::min(unit, in_left);
        in += skip;
        in_left -= skip;
        iconv(converter, nullptr, nullptr, nullptr, nullptr); // back to the initial shift state
    }
    iconv_close(converter);
    return out;
}

// UTF-8 bypasses iconv, since such a body needs only its invalid bytes replaced.
std::string decode_as(std::string_view body, std::string_view iconv_name) {
    if (iconv_name == "UTF-8")
        return unicode::to_valid_utf8(body);
    // Multi-byte encodings such as GBK also use a unit of 1: only the first offending byte is
    // dropped, and the byte after it is read afresh, which keeps an ASCII character standing
    // there.
    return decode_with_iconv(body, iconv_name, iconv_name.starts_with("UTF-16") ? 2 : 1);
}

} // namespace

// The first "charset" parameter wins. One with an empty value gives an empty string rather than
// none. Values are cut at every ';', even one inside quotes.
std::optional<std::string> charset_of(std::string_view content_type) {
    // What stands before the first ';' is the media type and is skipped; without a ';' the loop
    // never runs.
    std::size_t at = content_type.find(';');
    while (at != std::string_view::npos) {
        std::string_view rest = content_type.substr(at + 1);
        auto next = rest.find(';');
        // When no further ';' follows, `next` is npos and substr takes all that is left.
        auto parameter = trim_ascii(rest.substr(0, next));
        auto equals = parameter.find('=');
        // The name is compared in lower case, so "Charset=" counts as well; a parameter without
        // '=' is passed over.
        if (equals != std::string_view::npos && ascii_lower(trim_ascii(parameter.substr(0, equals))) == "charset") {
            auto value = trim_ascii(parameter.substr(equals + 1));
            // The size check keeps a lone quote from counting as both the opening and the closing
            // one, which would make size - 2 wrap around.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return std::string(value);
        }
        // `next` counts from the start of `rest`, so it is shifted back: in "a;b;c", `at` is 1 and
        // `next` is 1, giving 3, the index of the second ';'.
        at = next == std::string_view::npos ? next : at + 1 + next;
    }
    return std::nullopt;
}

std::string decode_body(std::string_view body, std::optional<std::string_view> content_type) {
    // The mark is cut off before decoding; left in, it would appear as U+FEFF at the start of the
    // text.
    if (body.starts_with("\xEF\xBB\xBF"))
        return decode_as(body.substr(3), "UTF-8");
    if (body.starts_with("\xFF\xFE"))
        return decode_as(body.substr(2), "UTF-16LE");
    if (body.starts_with("\xFE\xFF"))
        return decode_as(body.substr(2), "UTF-16BE");
    std::optional<std::string> charset = content_type ? charset_of(*content_type) : std::nullopt;
    // A missing header and a header without a charset both end up as UTF-8.
    return decode_as(body, charset ? iconv_name_for(*charset) : "UTF-8");
}

} // namespace velmora::research

/*
 * Maps the free-text language of a book to a BCP 47 tag. language_tag first looks the trimmed,
 * lower-cased text up in a fixed list of names and returns the tag of a match. Otherwise
 * well_formed_tag reads the text as a tag, part by part, and writes it back in the usual letter
 * case. Text that fits neither, and an absent language, give "en".
 */
#include "files/language_tag.hpp"

#include "common/unicode.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace velmora::files::exporter {

namespace {

// Names are compared in lower case (every letter, accented ones too); the names of the interface's languages as the
// language selection shows them are among them ("Português (Brasil)").
constexpr std::array<std::pair<std::string_view, std::string_view>, 23> named_languages{{
    {"english", "en"},
    {"spanish", "es"},
    {"español", "es"},
    {"espanol", "es"},
    {"french", "fr"},
    {"français", "fr"},
    {"francais", "fr"},
    {"german", "de"},
    {"deutsch", "de"},
    {"japanese", "ja"},
    {"日本語", "ja"},
    {"portuguese", "pt"},
    {"português", "pt"},
    {"portugues", "pt"},
    {"portuguese (brazil)", "pt-BR"},
    {"brazilian portuguese", "pt-BR"},
    {"português (brasil)", "pt-BR"},
    {"português do brasil", "pt-BR"},
    {"portugues (brasil)", "pt-BR"},
    {"italian", "it"},
    {"chinese", "zh"},
    {"korean", "ko"},
    {"russian", "ru"},
}};

// Plain ASCII tests, independent of the locale: a byte of an accented letter fails here, so text
// holding one is no tag.
bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
char to_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char to_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// language ["-" script] ["-" region]: 2 or 3 letters, then 4 letters, then 2 letters or 3 digits.
std::optional<std::string> well_formed_tag(std::string_view text) {
    std::string tag;
    std::size_t part_index = 0;
    int stage = 0; // 0: language, 1: script or region, 2: region, 3: nothing more
    // The stage only moves forward, so a part out of order is refused. "zh_hans_cn" gives "zh",
    // "Hans" and "CN", joined as "zh-Hans-CN"; "es-419" goes from language straight to region.
    while (true) {
        auto end = text.find_first_of("-_");
        auto part = text.substr(0, end);
        // An empty part is neither letters nor digits, so "de-" and "pt--BR" fall through to the
        // refusal.
        bool letters = !part.empty();
        bool digits = !part.empty();
        for (char c : part) {
            letters = letters && is_alpha(c);
            digits = digits && is_digit(c);
        }
        std::string written;
        // Only the shape is checked: two or three ASCII letters pass as a language, known or not.
        if (stage == 0 && letters && (part.size() == 2 || part.size() == 3)) {
            for (char c : part)
                written.push_back(to_lower(c));
            stage = 1;
        } else if (stage == 1 && letters && part.size() == 4) {
            written.push_back(to_upper(part[0]));
            for (char c : part.substr(1))
                written.push_back(to_lower(c));
            stage = 2;
        } else if ((stage == 1 || stage == 2) && ((letters && part.size() == 2) || (digits && part.size() == 3))) {
            for (char c : part)
                written.push_back(to_upper(c));
            stage = 3;
        } else {
            return std::nullopt;
        }
        tag += part_index++ ? "-" + written : written;
        if (end == std::string_view::npos)
            return tag;
        text.remove_prefix(end + 1);
    }
}

} // namespace

std::string language_tag(const std::optional<std::string>& language) {
    if (!language)
        return "en";
    auto text = unicode::trim_white_space(*language);
    // The lower-cased copy serves the name lookup; the tag parser gets the trimmed text and sets
    // the letter case itself.
    auto folded = unicode::to_lower(text);
    for (auto [name, tag] : named_languages) {
        if (folded == name)
            return std::string(tag);
    }
    return well_formed_tag(text).value_or("en");
}

} // namespace velmora::files::exporter

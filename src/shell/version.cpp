/*
 * Parses version text into numbers and pre-release identifiers, and orders two parsed versions.
 * parse_version strips the text from the outside in, first the prefix, then the build part, then
 * the pre-release, and reads what is left as three numbers. It refuses leading zeros in numbers,
 * and compare_versions relies on that to order numeric identifiers by length without converting
 * them.
 */
#include "shell/version.hpp"

#include <cctype>
#include <charconv>

namespace velmora::shell {

namespace {

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool parse_number(std::string_view text, std::uint64_t& out) {
    // No leading zeros, as they would make "01" and "1" two spellings of one version.
    if (!all_digits(text) || (text.size() > 1 && text.front() == '0'))
        return false;
    // A number beyond 64 bits is reported through ec and refused, not wrapped.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

bool valid_identifier(std::string_view id) {
    if (id.empty())
        return false;
    for (char c : id)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-'))
            return false;
    return !(all_digits(id) && id.size() > 1 && id.front() == '0');
}

} // namespace

Result<Version> parse_version(std::string_view text) {
    auto invalid = [&] { return fail(ErrorCode::Validation, "Invalid version: " + std::string(text)); };
    std::string_view rest = text;
    if (rest.starts_with('v'))
        rest.remove_prefix(1);
    // The build part is cut before the dash is looked for, as it may hold dashes itself:
    // "1.0.0+a-b" has no pre-release.
    if (auto plus = rest.find('+'); plus != std::string_view::npos)
        rest = rest.substr(0, plus);
    std::string_view pre;
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        pre = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
        if (pre.empty())
            return invalid();
    }
    Version version;
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    for (int i = 0; i < 3; ++i) {
        auto dot = rest.find('.');
        auto piece = i < 2 ? rest.substr(0, dot) : rest;
        if ((i < 2 && dot == std::string_view::npos) || !parse_number(piece, *parts[i]))
            return invalid();
        if (i < 2)
            rest.remove_prefix(dot + 1);
    }
    while (!pre.empty()) {
        auto dot = pre.find('.');
        auto id = pre.substr(0, dot);
        if (!valid_identifier(id))
            return invalid();
        version.pre_release.emplace_back(id);
        if (dot == std::string_view::npos)
            break;
        // A trailing dot, as in "1.0.0-beta.", leaves nothing here and would otherwise end the
        // loop as if valid.
        pre.remove_prefix(dot + 1);
        if (pre.empty())
            return invalid();
    }
    return version;
}

int compare_versions(const Version& a, const Version& b) {
    if (a.major != b.major)
        return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor)
        return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch)
        return a.patch < b.patch ? -1 : 1;
    // A release follows every pre-release of the same numbers.
    if (a.pre_release.empty() || b.pre_release.empty())
        return a.pre_release.empty() == b.pre_release.empty() ? 0 : (a.pre_release.empty() ? 1 : -1);
    // The first differing identifier decides: "beta.9" precedes "beta.13" because "9" is shorter
    // than "13".
    for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
        const auto& x = a.pre_release[i];
        const auto& y = b.pre_release[i];
        bool x_num = all_digits(x), y_num = all_digits(y);
        if (x_num && y_num) {
            if (x.size() != y.size())
                return x.size() < y.size() ? -1 : 1; // no leading zeros, so length orders numbers
            if (x != y)
                return x < y ? -1 : 1;
        } else if (x_num != y_num) {
            return x_num ? -1 : 1; // numeric identifiers precede alphanumeric ones
        } else if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    // All shared identifiers are equal, so the longer list follows: "beta" comes before "beta.1".
    if (a.pre_release.size() == b.pre_release.size())
        return 0;
    return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

} // namespace velmora::shell

/*
 * Makes random UUIDs from the kernel's random bytes and checks the text forms of ids. The check
 * covers length, hyphens and hex digits but not the version or variant bits, so it accepts more
 * than new_uuid_v4 produces.
 */
#include "common/uuid.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <sys/random.h>

namespace velmora {

std::string new_uuid_v4() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked, so each pass requests only the rest, at the
    // offset reached so far.
    while (filled < bytes.size()) {
        auto got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got > 0)
            filled += static_cast<std::size_t>(got);
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80); // RFC 4122 variant

    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 land at characters 8, 13, 18 and 23, where
        // is_valid_uuid looks for them.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out.push_back('-');
        out.push_back(hex[bytes[i] >> 4]);
        out.push_back(hex[bytes[i] & 0x0f]);
    }
    return out;
}

namespace {

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

bool is_valid_uuid(std::string_view text) {
    if (text.size() == 32)
        return std::ranges::all_of(text, is_hex);
    // Cutting off the braces or the nine-character prefix leaves 36 characters for the one check
    // below.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 36);
    else if (text.size() == 45 && text.starts_with("urn:uuid:"))
        text = text.substr(9);
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !is_hex(text[i]))
            return false;
    }
    return true;
}

} // namespace velmora

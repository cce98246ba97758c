/*
 * Fetches a picture over HTTP with one request per hop, and reads a body only once a success reply
 * has come. A redirect's Location goes through resolve and becomes the address of the next turn; a
 * success reply goes through read_capped and then is_image_file. The first failing step ends the
 * loop with an error, so the caller gets the complete checked bytes or none. The client lives for
 * one call, and nothing is kept between calls.
 */
#include "assistant/image_download.hpp"

#include "common/http_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::assistant {

namespace {

Error download_error(std::string_view detail) {
    return Error(ErrorCode::Network, fmt::format("Failed to download generated image: {}", detail));
}

// The scheme of an absolute address, lower-cased; none for a relative reference.
std::optional<std::string> scheme_of(std::string_view url) {
    auto colon = url.find(':');
    // The cast matters: std::isalpha is undefined for a negative char, which a byte above 127 can
    // be.
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0])))
        return std::nullopt;
    std::string scheme;
    for (char c : url.substr(0, colon)) {
        auto byte = static_cast<unsigned char>(c);
        if (!std::isalnum(byte) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
        scheme += static_cast<char>(std::tolower(byte));
    }
    return scheme;
}

// A redirect's Location resolved against the address that answered it. `base` is an http(s) address.
std::string resolve(std::string_view base, std::string_view location) {
    // An address with any scheme is returned unchanged, even one that is not http; download_image
    // tests the result at the top of its next turn.
    if (scheme_of(location))
        return std::string(location);
    // For an https base scheme_end is 5, so the first 6 characters, "https:", go before a Location
    // that starts with "//".
    auto scheme_end = base.find("://");
    if (location.starts_with("//"))
        return std::string(base.substr(0, scheme_end + 1)) + std::string(location);
    // The search starts past "://", since those slashes would otherwise end the authority at once.
    // Without a path the result is npos and origin becomes the whole base.
    auto authority_end = base.find_first_of("/?#", scheme_end + 3);
    std::string_view origin = base.substr(0, authority_end);
    if (location.starts_with("/"))
        return std::string(origin) + std::string(location);
    std::string_view path = authority_end == std::string_view::npos ? std::string_view() : base.substr(authority_end);
    // The query must go before the last slash is looked for: in "/a/b?next=/c/d" the directory is
    // "/a/", not one inside the query.
    path = path.substr(0, path.find_first_of("?#"));
    if (location.empty() || location.starts_with("?") || location.starts_with("#"))
        return std::string(origin) + std::string(path) + std::string(location);
    // With the path "/img/a.png" and the Location "b.png" the last slash is at 4, the directory is
    // "/img/" and the result ends in "/img/b.png".
    auto last_slash = path.rfind('/');
    std::string_view directory = last_slash == std::string_view::npos ? "/" : path.substr(0, last_slash + 1);
    return std::string(origin) + std::string(directory) + std::string(location);
}

Result<std::vector<std::uint8_t>> read_capped(http::BodyStream& stream) {
    std::vector<std::uint8_t> bytes;
    auto too_large = [] { return download_error(fmt::format("the image is larger than {} bytes", max_image_bytes)); };
    if (auto length = stream.header("content-length")) {
        std::size_t announced = 0;
        auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), announced);
        // The number counts only if it fills the whole header. Any other text is ignored, and the
        // running limit in the loop decides alone.
        if (error == std::errc() && end == length->data() + length->size()) {
            if (announced > max_image_bytes)
                return std::unexpected(too_large());
            // Reserved only after the limit test, so a header cannot ask for more than
            // max_image_bytes up front.
            bytes.reserve(announced);
        } else if (error == std::errc::result_out_of_range) {
            return std::unexpected(too_large());
        }
    }
    // The size held never exceeds max_image_bytes, so the subtraction in the size test cannot
    // wrap. With 10,485,000 bytes held, a piece of 760 still fits and one of 761 is refused.
    for (;;) {
        auto chunk = stream.next_chunk();
        if (!chunk)
            return fail(ErrorCode::Network, fmt::format("Failed to read image bytes: {}", chunk.error().message));
        if (!*chunk)
            return bytes;
        // Dropping the stream on return closes the connection: nothing past this piece is read.
        if ((*chunk)->size() > max_image_bytes - bytes.size())
            return std::unexpected(too_large());
        bytes.insert(bytes.end(), (*chunk)->begin(), (*chunk)->end());
    }
}

} // namespace

bool is_image_file(std::span<const std::uint8_t> bytes) {
    auto starts = [bytes](std::string_view magic, std::size_t at = 0) {
        // The length test comes first because std::equal reads as many bytes as magic has.
        return bytes.size() >= at + magic.size() &&
               std::equal(magic.begin(), magic.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                          [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
    };
    using namespace std::string_view_literals;
    // WEBP is looked for at 8 because a RIFF file has its size in bytes 4 to 7, so such a file
    // needs at least 12 bytes to match.
    return starts("\x89PNG\r\n\x1A\n"sv) || starts("\xFF\xD8\xFF"sv) || starts("GIF87a"sv) || starts("GIF89a"sv) ||
           (starts("RIFF"sv) && starts("WEBP"sv, 8));
}

Result<std::vector<std::uint8_t>> download_image(std::string_view url, http::Reach reach) {
    http::Client client;
    std::string current(url);
    // Counts the redirects already followed: with a limit of 10, up to 11 requests go out, and a
    // redirect answering the last one is an error.
    for (int redirects = 0;; ++redirects) {
        if (!http::is_web_address(current))
            return std::unexpected(download_error("only http and https addresses can be downloaded"));
        // Redirects are followed here, not by the transport, so that every hop passes the scheme check.
        http::Request request{http::Method::Get, current, {}, std::nullopt};
        request.reach = reach;
        auto opened = client.open(request);
        if (!opened)
            return std::unexpected(download_error(opened.error().message));
        auto& stream = **opened;
        int status = stream.status();
        // A 3xx reply without a Location cannot be followed and falls through to the success test.
        if (status >= 300 && status <= 399) {
            if (auto location = stream.header("location")) {
                if (redirects == max_image_redirects)
                    return std::unexpected(download_error(fmt::format("more than {} redirects", max_image_redirects)));
                current = resolve(current, *location);
                continue;
            }
        }
        if (!stream.success())
            return std::unexpected(download_error(fmt::format("HTTP {}", http::status_text(status))));
        // Errors from here pass on as they are, so a body that breaks off keeps its own wording
        // without the download_error prefix.
        auto bytes = TRY(read_capped(stream));
        if (!is_image_file(bytes))
            return std::unexpected(download_error("the file is not a PNG, JPEG, GIF or WebP image"));
        return bytes;
    }
}

} // namespace velmora::assistant

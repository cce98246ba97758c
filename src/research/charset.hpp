// Pages and the search page arrive as bytes in whatever encoding their server names. This turns such a
// body into UTF-8 the way a browser would read it: a byte-order mark decides first (and is dropped), then
// the "charset" of the Content-Type, else UTF-8. A label nobody knows counts as UTF-8, and bytes that are
// not valid in the encoding become U+FFFD, so decoding never fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::research {

// The "charset" parameter of a Content-Type value, unquoted, or none.
std::optional<std::string> charset_of(std::string_view content_type);

// The body as UTF-8. `content_type` is the response's Content-Type header, when it had one.
std::string decode_body(std::string_view body, std::optional<std::string_view> content_type);

} // namespace velmora::research

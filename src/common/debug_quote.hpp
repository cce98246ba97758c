// Text as the logs and some messages show a value: in double quotes, with what could break or fake a
// line escaped.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// "\"" + text + "\"" with \" \\ \n \r \t \0 escaped, other control characters as \u{hex}, and each byte
// that is not part of well-formed UTF-8 as \xHH. Everything else, non-ASCII included, stays as it is.
std::string debug_quote(std::string_view text);

} // namespace velmora

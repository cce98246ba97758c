// How the interface's files are served, shared by the program's asset scheme and the test host.
#pragma once

#include <string>
#include <string_view>

namespace velmora::web {

// Sent with every file of the interface: scripts of the page's own origin only, no inline script.
inline constexpr const char* content_security_policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https:; "
    "connect-src 'self' https: http://localhost:*; font-src 'self' data:; media-src 'self'";

// The media type served for a file name, by its extension.
std::string content_type_for(std::string_view path);

} // namespace velmora::web

#include "shell/web_policy.hpp"

#include <glib.h>

namespace velmora::shell {

namespace {

// The scheme in lower case, or empty when the text is not an absolute address GLib can parse.
std::string scheme_of(std::string_view url) {
    std::string text(url);
    if (!g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr))
        return {};
    const char* scheme = g_uri_peek_scheme(text.c_str()); // interned, lower case
    return scheme ? scheme : "";
}

} // namespace

bool is_app_url(std::string_view url) {
    std::string_view origin(app_origin);
    if (!url.starts_with(origin))
        return false;
    auto rest = url.substr(origin.size());
    // Exactly the origin: "velmora://localhost.evil/" or "velmora://localhost:81/" are other origins.
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool is_openable_url(std::string_view url) {
    auto scheme = scheme_of(url);
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

Navigation decide_navigation(std::string_view url) {
    if (is_app_url(url))
        return Navigation::Allow;
    if (is_openable_url(url))
        return Navigation::OpenExternally;
    return Navigation::Refuse;
}

} // namespace velmora::shell

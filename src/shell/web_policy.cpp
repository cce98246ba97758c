/*
 * Sorts an address by testing it against the program's own origin first and the bridge's check for
 * openable addresses second, with refusal as the outcome when neither accepts it.
 */
#include "shell/web_policy.hpp"

#include "app/bridge.hpp"

namespace velmora::shell {

bool is_app_url(std::string_view url) {
    std::string_view origin(app_origin);
    if (!url.starts_with(origin))
        return false;
    // A bare origin leaves nothing here and still counts.
    auto rest = url.substr(origin.size());
    // Exactly the origin: "velmora://localhost.evil/" or "velmora://localhost:81/" are other origins.
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

Navigation decide_navigation(std::string_view url) {
    if (is_app_url(url))
        return Navigation::Allow;
    if (app::is_openable_url(url))
        return Navigation::OpenExternally;
    return Navigation::Refuse;
}

} // namespace velmora::shell

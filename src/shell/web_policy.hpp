// What the main view may show and where its links go: it shows only the program's own origin; web and
// mail links open with the desktop's handlers; every other address is refused.
#pragma once

#include "common/web_content.hpp"

#include <string>
#include <string_view>

namespace velmora::shell {

inline constexpr const char* app_scheme = "velmora";
inline constexpr const char* app_origin = "velmora://localhost";
inline constexpr const char* entry_url = "velmora://localhost/index.html";

using web::content_security_policy;

// True for an address of the program's own origin.
bool is_app_url(std::string_view url);

enum class Navigation {
    Allow,          // the program's own pages
    OpenExternally, // handed to the desktop's handler, the view stays where it is
    Refuse,
};

// The decision for a navigation of the main view's top frame (or a request for a new window).
Navigation decide_navigation(std::string_view url);

} // namespace velmora::shell

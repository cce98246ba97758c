/*
 * Builds the default settings from the build's search base and blocked-domain list, leaving both
 * deadlines at their member defaults.
 */
#include "research/search_settings.hpp"

#include "build_config.hpp"

#include <string_view>

namespace velmora::research {

SearchSettings SearchSettings::defaults() {
    SearchSettings settings{build::search_html_base, {}};
    // The build holds the domains as one ";"-separated list.
    std::string_view list = build::search_blocked_domains;
    while (!list.empty()) {
        auto end = list.find(';');
        auto domain = list.substr(0, end);
        if (!domain.empty())
            settings.blocked_domains.emplace_back(domain);
        // With "a;;b" the empty middle piece is skipped, and the missing last ";" ends the loop.
        list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
    }
    return settings;
}

} // namespace velmora::research

// Release versions as the update manifest writes them: MAJOR.MINOR.PATCH with an optional pre-release
// ("-beta.13") and build part ("+abc"), compared by precedence so 0.2.0-beta.9 < 0.2.0-beta.13 < 0.2.0.
#pragma once

#include "common/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::shell {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release; // dot-separated identifiers; empty for a release
};

// Accepts a leading "v"; the build part is read and ignored, as it does not order versions.
Result<Version> parse_version(std::string_view text);

// Negative, zero or positive as a precedes, equals or follows b.
int compare_versions(const Version& a, const Version& b);

} // namespace velmora::shell

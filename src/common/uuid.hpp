// Version-4 UUIDs as 36-character lower-case hyphenated text.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

std::string new_uuid_v4();

// True for any RFC 4122 UUID text (hyphenated, either case); the checks of identifiers use it.
bool is_valid_uuid(std::string_view text);

} // namespace velmora

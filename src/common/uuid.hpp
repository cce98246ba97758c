// Version-4 UUIDs as 36-character lower-case hyphenated text.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

std::string new_uuid_v4();

// True for the UUID text forms an id may be given in: 32 hex digits, or the hyphenated 8-4-4-4-12 form,
// alone, in braces or after "urn:uuid:"; hex digits of either case. The vector store checks book and
// node ids with it; ids are still compared as exact text.
bool is_valid_uuid(std::string_view text);

} // namespace velmora

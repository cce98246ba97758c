/*
 * Decodes a title to code points, narrows a begin/end window past outer white space, and encodes
 * only that window back to UTF-8.
 */
#include "manuscript/command_support.hpp"

#include "common/unicode.hpp"

namespace velmora::manuscript {

Result<std::string> checked_node_title(std::string_view title) {
    std::u32string chars = unicode::to_code_points(title);
    std::size_t begin = 0;
    std::size_t end = chars.size();
    while (begin < end && unicode::is_white_space(chars[begin]))
        ++begin;
    while (end > begin && unicode::is_white_space(chars[end - 1]))
        --end;
    // Three spaces leave begin and end both at 3, as an empty title leaves both at 0.
    if (begin == end)
        return fail(ErrorCode::Validation, "Title cannot be empty");
    // Measured after trimming: 255 letters between two spaces still pass.
    if (end - begin > 255)
        return fail(ErrorCode::Validation, "Title is too long (max 255 characters)");
    return unicode::to_utf8(std::u32string_view(chars).substr(begin, end - begin));
}

} // namespace velmora::manuscript

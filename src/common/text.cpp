#include "common/text.hpp"

namespace velmora::text {

std::string strip_tags(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    std::size_t pos = 0;
    while (pos < html.size()) {
        std::size_t open = html.find('<', pos);
        if (open == std::string_view::npos)
            break;
        std::size_t close = html.find('>', open + 1);
        // A "<" with no ">" after it starts no match, and neither can any later "<".
        if (close == std::string_view::npos)
            break;
        out.append(html, pos, open - pos);
        pos = close + 1;
    }
    out.append(html, pos);
    return out;
}

} // namespace velmora::text

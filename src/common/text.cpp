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

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t pos = 0;
    std::size_t found = text.find(from);
    if (found == std::string_view::npos || from.empty())
        return std::string(text);
    out.reserve(text.size());
    while (found != std::string_view::npos) {
        out.append(text, pos, found - pos);
        out.append(to);
        pos = found + from.size();
        found = text.find(from, pos);
    }
    out.append(text, pos);
    return out;
}

} // namespace velmora::text

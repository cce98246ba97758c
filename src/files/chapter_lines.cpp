#include "files/chapter_lines.hpp"

#include "common/unicode.hpp"
#include "files/manuscript_text.hpp"

namespace velmora::files::exporter {

std::vector<std::string> chapter_lines(const std::optional<std::string>& content_html) {
    std::vector<std::string> lines;
    if (!content_html)
        return lines;
    auto text = html_to_plaintext_preserve_formatting(*content_html);
    std::string_view rest = text;
    while (true) {
        auto end = rest.find('\n');
        auto line = unicode::trim_white_space(rest.substr(0, end));
        if (!line.empty())
            lines.emplace_back(line);
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return lines;
}

} // namespace velmora::files::exporter

/*
 * Cuts a chapter's HTML into trimmed lines of emphasised runs in a single pass, without building a
 * tree. chapter_lines splits the input into text and tags and feeds both to a LineBuilder in
 * source order: text gathers in one buffer, while a tag either ends the line or moves an emphasis
 * counter. The counters outlive the line, so a mark opened in one paragraph holds in the next
 * until its end tag. finish comes last, because it flushes the line still open.
 */
#include "files/chapter_lines.hpp"

#include "common/unicode.hpp"
#include "files/manuscript_text.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace velmora::files::exporter {

namespace {

// Compared byte for byte, so a p tag with attributes or in capitals ends no line.
constexpr std::array<std::string_view, 5> line_break_tags{"<p>", "</p>", "<br>", "<br/>", "<br />"};

// The first four values index m_depth, in the order current() reads it; None stays last, outside
// that array.
enum class Mark { Italic, Bold, Underline, Strike, None };

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The emphasis a start or end tag opens or closes, from its name.
std::pair<Mark, bool> read_mark(std::string_view tag) {
    std::size_t at = 1;
    bool closing = at < tag.size() && tag[at] == '/';
    if (closing)
        ++at;
    std::string name;
    // Stops at the first byte that is not a letter, so "h1" stops at the digit and fails the check
    // below.
    while (at < tag.size() && ((tag[at] >= 'a' && tag[at] <= 'z') || (tag[at] >= 'A' && tag[at] <= 'Z')))
        name.push_back(lower(tag[at++]));
    // A name must end where the tag or its attributes begin ("<em>", "<em class=x>"), not run on ("<embed>").
    if (at >= tag.size() || !(tag[at] == '>' || tag[at] == ' ' || tag[at] == '\t' || tag[at] == '\n'))
        return {Mark::None, closing};
    if (name == "em" || name == "i")
        return {Mark::Italic, closing};
    if (name == "strong" || name == "b")
        return {Mark::Bold, closing};
    if (name == "u")
        return {Mark::Underline, closing};
    if (name == "s" || name == "strike" || name == "del")
        return {Mark::Strike, closing};
    return {Mark::None, closing};
}

class LineBuilder {
public:
    void text(std::string_view piece) {
        while (!piece.empty()) {
            auto feed = piece.find('\n');
            decode_into_line(piece.substr(0, feed));
            if (feed == std::string_view::npos)
                break;
            end_line();
            piece.remove_prefix(feed + 1);
        }
    }

    void tag(std::string_view tag) {
        for (auto line_break : line_break_tags) {
            if (tag == line_break) {
                end_line();
                return;
            }
        }
        auto [mark, closing] = read_mark(tag);
        if (mark == Mark::None)
            return;
        // A count rather than a flag, so nested marks of one kind work: b then strong gives 2, and
        // the end of strong leaves 1, still bold. The floor of 0 keeps a stray end tag from
        // cancelling a later start tag.
        int& depth = m_depth[static_cast<std::size_t>(mark)];
        depth = closing ? std::max(depth - 1, 0) : depth + 1;
    }

    std::vector<StyledLine> finish() && {
        end_line();
        return std::move(m_lines);
    }

private:
    Emphasis current() const { return Emphasis{m_depth[0] > 0, m_depth[1] > 0, m_depth[2] > 0, m_depth[3] > 0}; }

    void append(std::string_view text) {
        if (text.empty())
            return;
        auto emphasis = current();
        // A run starts where the buffer ends now, so this comes before the text is added. Plain
        // "ab" followed by italic "cd" records offsets 0 and 2.
        if (m_spans.empty() || m_spans.back().second != emphasis)
            m_spans.emplace_back(m_text.size(), emphasis);
        m_text += text;
    }

    // Entities are decoded after tags and line feeds are cut out, so a decoded "<" is never taken
    // for the start of a tag.
    void decode_into_line(std::string_view text) {
        if (text.find('&') == std::string_view::npos)
            append(text);
        else
            append(decode_plaintext_entities(text));
    }

    // Trims the line as one text and cuts it back into runs at the emphasis changes.
    void end_line() {
        auto trimmed = unicode::trim_white_space(m_text);
        if (!trimmed.empty()) {
            // The trimmed view points into m_text, which must stay unchanged until the runs are
            // copied out.
            std::size_t begin = static_cast<std::size_t>(trimmed.data() - m_text.data());
            std::size_t end = begin + trimmed.size();
            StyledLine line;
            for (std::size_t i = 0; i < m_spans.size(); ++i) {
                // Clips each run to the trimmed range. With " ab cd " and italics from offset 4,
                // the range is 1 to 6 and the runs are "ab " and "cd"; a run wholly inside the
                // trimmed space comes out empty and is skipped.
                std::size_t from = std::max(m_spans[i].first, begin);
                std::size_t to = std::min(i + 1 < m_spans.size() ? m_spans[i + 1].first : m_text.size(), end);
                if (from < to)
                    line.push_back(TextRun{m_text.substr(from, to - from), m_spans[i].second});
            }
            m_lines.push_back(std::move(line));
        }
        m_text.clear();
        m_spans.clear();
    }

    std::array<int, 4> m_depth{};
    std::string m_text;
    std::vector<std::pair<std::size_t, Emphasis>> m_spans; // where each emphasis starts in m_text
    std::vector<StyledLine> m_lines;
};

} // namespace

std::vector<StyledLine> chapter_lines(const std::optional<std::string>& content_html) {
    if (!content_html)
        return {};
    std::string_view html = *content_html;
    LineBuilder builder;
    // Tags are "<" up to the next ">"; a "<" with no ">" after it, and all that follows, is text.
    while (!html.empty()) {
        auto open = html.find('<');
        auto close = open == std::string_view::npos ? open : html.find('>', open + 1);
        if (close == std::string_view::npos) {
            builder.text(html);
            break;
        }
        builder.text(html.substr(0, open));
        builder.tag(html.substr(open, close - open + 1));
        html.remove_prefix(close + 1);
    }
    return std::move(builder).finish();
}

} // namespace velmora::files::exporter

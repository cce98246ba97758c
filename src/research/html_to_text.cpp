/*
 * Gathers the blocks of a parsed page, wraps each one in place and joins them. A block is first
 * split at its own line breaks, and wrap_line then fills each piece word by word.
 */
#include "research/html_to_text.hpp"

#include "common/html.hpp"
#include "research/text_blocks.hpp"

#include <vector>

namespace velmora::research {

namespace {

// Characters of a UTF-8 text, counting each byte that starts a character.
std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    for (char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// One line of a block (no line breaks inside), filled greedily to `width` characters.
void wrap_line(std::string_view line, std::size_t width, std::string& out) {
    std::size_t used = 0;
    std::size_t start = 0;
    while (start < line.size()) {
        std::size_t end = line.find(' ', start);
        if (end == std::string_view::npos)
            end = line.size();
        std::string_view word = line.substr(start, end - start);
        std::size_t length = characters(word);
        // With a width of 10, "hello" and "world" need 5 + 1 + 5 = 11, so the second starts a new
        // line. Testing `used` first keeps an overlong word from leaving an empty line before it.
        if (used > 0 && used + 1 + length > width) {
            out.push_back('\n');
            used = 0;
        } else if (used > 0) {
            out.push_back(' ');
            ++used;
        }
        out.append(word);
        used += length;
        start = end + 1;
    }
}

} // namespace

std::string html_to_text(std::string_view html, std::size_t width) {
    auto doc = html::Document::parse(html);
    std::vector<TextBlock> blocks;
    append_text_blocks(doc.document(), blocks);
    for (auto& block : blocks) {
        if (block.kind == BlockKind::Preformatted)
            continue;
        std::string wrapped;
        wrapped.reserve(block.text.size());
        std::size_t start = 0;
        // The comparison includes the size so that a trailing line break still yields its last,
        // empty piece and is kept. An empty block passes once and adds nothing.
        while (start <= block.text.size()) {
            std::size_t end = block.text.find('\n', start);
            if (end == std::string::npos)
                end = block.text.size();
            if (start > 0)
                wrapped.push_back('\n');
            wrap_line(std::string_view(block.text).substr(start, end - start), width, wrapped);
            start = end + 1;
        }
        block.text = std::move(wrapped);
    }
    return join_blocks(blocks);
}

} // namespace velmora::research

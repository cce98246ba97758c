#include "rag/text_splitter.hpp"

#include "common/unicode.hpp"

#include <algorithm>

namespace velmora::rag {

std::vector<std::string> TextSplitter::split_text(std::string_view text) const {
    std::vector<std::string> chunks;
    if (text.empty())
        return chunks;

    // Byte offset of every character, plus one past the end, so character positions map to bytes at once.
    std::vector<std::size_t> offsets;
    std::vector<char32_t> characters;
    offsets.reserve(text.size() + 1);
    characters.reserve(text.size());
    for (std::size_t offset = 0; offset < text.size();) {
        auto decoded = unicode::decode_at(text, offset);
        offsets.push_back(offset);
        characters.push_back(decoded.code_point);
        offset += decoded.length;
    }
    offsets.push_back(text.size());

    const std::size_t count = characters.size();
    const std::size_t size = std::max<std::size_t>(chunk_size, 1);
    // The window looks back from one character past the nominal end: half the size for small chunks,
    // else 100 characters.
    const std::size_t look_back = size < 200 ? size / 2 : 100;
    auto slice = [&](std::size_t from, std::size_t to) {
        return std::string(text.substr(offsets[from], offsets[to] - offsets[from]));
    };

    std::size_t start = 0;
    while (true) {
        if (start + size >= count) {
            chunks.push_back(slice(start, count));
            break;
        }
        const std::size_t nominal_end = start + size;
        std::size_t cut = nominal_end;
        if (size > 1) {
            const std::size_t first = nominal_end - look_back + 1;
            auto sentence_end = [](char32_t c) { return c == '.' || c == '!' || c == '?' || c == '\n'; };
            bool found = false;
            // The earliest qualifying position wins, and any sentence end beats any white space.
            for (std::size_t pos = first; pos <= nominal_end && !found; ++pos) {
                if (sentence_end(characters[pos])) {
                    cut = pos + 1;
                    found = true;
                }
            }
            for (std::size_t pos = first; pos <= nominal_end && !found; ++pos) {
                if (unicode::is_white_space(characters[pos])) {
                    cut = pos;
                    found = true;
                }
            }
        }
        chunks.push_back(slice(start, cut));

        const std::size_t next = cut > chunk_overlap ? cut - chunk_overlap : 0;
        // Every chunk must start after the one before it, whatever the settings.
        start = next > start ? next : cut;
        if (start >= count)
            break;
    }
    return chunks;
}

} // namespace velmora::rag

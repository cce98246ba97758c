// Cuts plain text into overlapping chunks counted in characters (code points), ending each chunk, where
// it can, just after a sentence end or just before white space near its nominal end. Every text is cut
// by it before it is embedded, so chunk boundaries decide what a search can find.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::rag {

struct TextSplitter {
    std::size_t chunk_size = 2000; // nominal chunk length in characters; 0 is treated as 1
    std::size_t chunk_overlap = 200;

    // Chunks in text order; none for an empty text, never an empty chunk otherwise. Bytes that are not
    // valid UTF-8 count as one character each and are copied unchanged.
    std::vector<std::string> split_text(std::string_view text) const;
};

} // namespace velmora::rag

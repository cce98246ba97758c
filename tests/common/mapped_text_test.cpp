#include "common/mapped_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

// Pieces of every size, from empty to larger than the first mapping, keep their bytes and order across
// each remapping, and a moved-from text is empty.
TEST(MappedText, KeepsEveryPieceAcrossGrowth) {
    MappedText text;
    EXPECT_TRUE(text.view().empty());
    std::string expected;
    for (std::size_t size : {0u, 1u, 4095u, 4097u, 1u << 20, 3u << 20, 7u}) {
        std::string piece(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            piece[i] = static_cast<char>('a' + (expected.size() + i) % 23);
        text.append(piece);
        expected += piece;
        ASSERT_EQ(text.size(), expected.size());
    }
    EXPECT_EQ(text.view(), expected);
    MappedText moved(std::move(text));
    EXPECT_EQ(moved.view(), expected);
    EXPECT_EQ(text.size(), 0u);
}

} // namespace
} // namespace velmora

// The two closeness measures of timeline de-duplication: the edit-distance ratio of two titles and the
// cosine of two embeddings.
#pragma once

#include <span>
#include <string_view>

namespace velmora::assistant {

// 1 − Levenshtein distance ÷ the longer length, both counted in code points; 1.0 for two empty texts.
// Exact: no case folding, no trimming. Keeps two rows of the distance table over the shorter text, so
// memory grows with the shorter text only.
double similarity(std::string_view a, std::string_view b);

// The dot product over the shorter length divided by the product of both vectors' whole-length norms;
// 0 when either norm is 0. Computed in 32-bit floating point throughout.
float cosine(std::span<const float> a, std::span<const float> b);

} // namespace velmora::assistant

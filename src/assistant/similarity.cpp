/*
 * Scores how close two texts or two vectors are, as two independent functions without shared
 * state. The text score fills an edit-distance table row by row; the vector score works on raw
 * floats in one pass per sum.
 */
#include "assistant/similarity.hpp"

#include "common/unicode.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace velmora::assistant {

// For "kitten" and "sitting" the distance is 3 and the longer length 7, so the score is 1 - 3/7,
// about 0.57.
double similarity(std::string_view a, std::string_view b) {
    auto long_text = unicode::to_code_points(a);
    auto short_text = unicode::to_code_points(b);
    if (long_text.size() < short_text.size())
        std::swap(long_text, short_text);
    const std::size_t longer = long_text.size();
    if (longer == 0)
        return 1.0;

    // Row i of the table holds the distances from the first i characters of the longer text to every
    // prefix of the shorter one.
    std::vector<std::size_t> previous(short_text.size() + 1);
    std::vector<std::size_t> current(short_text.size() + 1);
    // Row 0: reaching a prefix of n characters from nothing takes n insertions.
    std::iota(previous.begin(), previous.end(), std::size_t{0});
    for (std::size_t row = 1; row <= longer; ++row) {
        current[0] = row;
        for (std::size_t col = 1; col <= short_text.size(); ++col) {
            const std::size_t substitution = previous[col - 1] + (long_text[row - 1] == short_text[col - 1] ? 0 : 1);
            current[col] = std::min({substitution, current[col - 1] + 1, previous[col] + 1});
        }
        // The finished row becomes `previous` and the older one is overwritten next, which is why
        // the result is read from `previous` after the loop.
        std::swap(previous, current);
    }
    const auto distance = static_cast<double>(previous[short_text.size()]);
    return 1.0 - distance / static_cast<double>(longer);
}

// Values past the shared length still count in the norm and lower the score: (3,4) against
// (3,4,12) gives 25 / (5 * 13), about 0.38.
float cosine(std::span<const float> a, std::span<const float> b) {
    const std::size_t shared = std::min(a.size(), b.size());
    float dot = 0.0f;
    for (std::size_t i = 0; i < shared; ++i)
        dot += a[i] * b[i];
    float norm_a = 0.0f;
    for (float v : a)
        norm_a += v * v;
    float norm_b = 0.0f;
    for (float v : b)
        norm_b += v * v;
    norm_a = std::sqrt(norm_a);
    norm_b = std::sqrt(norm_b);
    // Avoids dividing by zero, also for an empty span.
    if (norm_a == 0.0f || norm_b == 0.0f)
        return 0.0f;
    return dot / (norm_a * norm_b);
}

} // namespace velmora::assistant

/*
 * Turns text into repeatable vectors by arithmetic alone: the text is split into words, a hash of
 * the word seeds a number sequence that is added to a running sum, and the sum is scaled to length
 * one. compute does this for the texts of a request, after it has run the hook and checked the
 * failure that tests set under the mutex.
 */
#include "fakes/fake_embedder.hpp"

#include <cctype>
#include <cmath>
#include <cstdint>

namespace velmora::testing {
namespace {

// splitmix64: a fixed sequence of values per seed.
std::uint64_t next(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

void add_word(std::vector<double>& sum, const std::string& word) {
    std::uint64_t state = 14695981039346656037ULL; // FNV-1a of the word seeds its vector
    for (unsigned char c : word)
        state = (state ^ c) * 1099511628211ULL;
    // The top 53 bits give a value in [0, 1), stretched to [-1, 1). A repeated word is added again
    // and so weighs more.
    for (auto& value : sum)
        value += static_cast<double>(next(state) >> 11) / static_cast<double>(1ULL << 53) * 2.0 - 1.0;
}

} // namespace

rag::Embedding FakeEmbedder::vector_for(std::string_view text) {
    std::vector<double> sum(rag::embedding_width, 0.0);
    std::string word;
    bool any = false;
    auto flush = [&] {
        if (!word.empty()) {
            add_word(sum, word);
            any = true;
            word.clear();
        }
    };
    for (unsigned char c : text) {
        // Bytes above ASCII belong to words too, so non-Latin text is not empty to the fake.
        if (std::isalnum(c) || c >= 0x80)
            word.push_back(static_cast<char>(std::tolower(c)));
        else
            flush();
    }
    flush();
    // Without this the sum would stay zero and the division by the norm would give NaN.
    if (!any)
        sum[0] = 1.0;
    double norm = 0;
    for (double v : sum)
        norm += v * v;
    rag::Embedding out(rag::embedding_width);
    for (std::size_t k = 0; k < out.size(); ++k)
        out[k] = static_cast<float>(sum[k] / std::sqrt(norm));
    return out;
}

void FakeEmbedder::set_failure(std::optional<std::string> message) {
    std::lock_guard lock(m_mutex);
    m_failure = std::move(message);
}

void FakeEmbedder::set_hook(std::function<void()> hook) {
    std::lock_guard lock(m_mutex);
    m_hook = std::move(hook);
}

Result<std::vector<rag::Embedding>> FakeEmbedder::compute(const std::vector<std::string>& texts) {
    std::function<void()> hook;
    {
        std::lock_guard lock(m_mutex);
        hook = m_hook;
    }
    // The hook runs unlocked, so it may block or call set_failure. A failure set meanwhile still
    // hits this request.
    if (hook)
        hook();
    {
        std::lock_guard lock(m_mutex);
        if (m_failure)
            return fail(*m_failure);
    }
    ++m_requests;
    m_texts += static_cast<int>(texts.size());
    std::vector<rag::Embedding> out;
    out.reserve(texts.size());
    for (const auto& text : texts)
        out.push_back(vector_for(text));
    return out;
}

} // namespace velmora::testing

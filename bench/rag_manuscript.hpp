// A deterministic manuscript for the index benchmarks: sentences of words drawn from the system word list
// (common short words far more often than rare long ones, as in prose), in paragraphs.
#pragma once

#include "common/paths.hpp"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace velmora::bench {

inline std::string manuscript(std::size_t word_count) {
    std::vector<std::string> words;
    std::ifstream list("/usr/share/dict/words");
    for (std::string word; std::getline(list, word);)
        words.push_back(word);
    if (words.empty())
        words = {"the", "river", "ran", "cold", "under", "a", "grey", "sky"};
    // Short words stand for the frequent ones of real prose.
    std::vector<std::string> frequent;
    for (const auto& word : words) {
        if (word.size() <= 4 && word.find('\'') == std::string::npos)
            frequent.push_back(word);
    }

    std::uint64_t state = 42;
    auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return state >> 33;
    };
    std::string text;
    text.reserve(word_count * 7);
    for (std::size_t i = 0; i < word_count; ++i) {
        const auto& pool = next() % 10 < 7 ? frequent : words;
        text += pool[next() % pool.size()];
        if (next() % 12 == 0)
            text += next() % 3 ? "." : (next() % 2 ? "," : "?");
        text += (next() % 120 == 0) ? "\n\n" : " ";
    }
    return text;
}

inline std::filesystem::path model_folder() {
    return resource_dir() / "models" / "all-MiniLM-L6-v2";
}

} // namespace velmora::bench

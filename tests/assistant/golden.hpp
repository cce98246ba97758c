// Golden prompts: the exact text a model receives, kept in tests/assistant/golden/<name>.txt.
#pragma once

#include "common/file.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace velmora::assistant {

// Compares with tests/assistant/golden/<name>.txt; VELMORA_UPDATE_GOLDEN=1 writes the file instead.
inline void expect_golden(const std::string& name, const std::string& actual) {
    const auto path = std::filesystem::path(VELMORA_SOURCE_DIR) / "tests/assistant/golden" / (name + ".txt");
    if (const char* update = std::getenv("VELMORA_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    const auto expected = read_whole_file(path);
    ASSERT_TRUE(expected.has_value()) << path;
    EXPECT_EQ(actual, *expected) << name;
}

} // namespace velmora::assistant

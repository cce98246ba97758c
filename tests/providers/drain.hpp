// Reads a stream to its end: the joined text, or the first error as "!message".
#pragma once

#include "providers/llm_provider.hpp"

#include <string>

namespace velmora::providers::testing {

inline std::string drain(TextStream& stream) {
    std::string text;
    while (auto item = stream.next()) {
        if (!*item)
            return "!" + item->error().message;
        text += **item;
    }
    return text;
}

} // namespace velmora::providers::testing

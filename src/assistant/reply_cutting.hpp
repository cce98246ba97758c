// Cutting the JSON out of a model's reply, before the strict reader sees it. Two rules, each command
// picks one: the fence cleaner for commands whose reply must be the JSON alone, and the bracket slicer
// for the suggestion commands, which tolerate prose around the array.
#pragma once

#include <optional>
#include <string_view>

namespace velmora::assistant {

// Trims white space, removes every leading "```json", then every leading "```", then every trailing
// "```", and trims again. Text around a fenced block stays, so prose before a fence stays unreadable.
// A capital "```JSON" is only a bare fence followed by the word.
std::string_view clean_fences(std::string_view reply);

// The span from the first "[" (or the start) to just past the last "]" (or the end); nothing when the
// last "]" comes before the first "[".
std::optional<std::string_view> slice_brackets(std::string_view reply);

} // namespace velmora::assistant

// Every element of a parsed page in document order, without recursion: pages nest as deep as their
// authors like, and a stack frame per level is not ours to give.
#pragma once

#include "common/html.hpp"

#include <functional>

namespace velmora::research {

enum class Walk { Continue, Stop };

// Calls `visit` for each element below `root` (and `root` itself when it is one), in document order,
// until it answers Stop.
void for_each_element(const html::NodeRef& root, const std::function<Walk(const html::NodeRef&)>& visit);

} // namespace velmora::research

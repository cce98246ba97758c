/*
 * Walks a tree depth first with a stack of its own, visiting each element before its children are
 * pushed.
 */
#include "research/html_walk.hpp"

#include <vector>

namespace velmora::research {

void for_each_element(const html::NodeRef& root, const std::function<Walk(const html::NodeRef&)>& visit) {
    std::vector<html::NodeRef> pending{root};
    while (!pending.empty()) {
        html::NodeRef node = pending.back();
        pending.pop_back();
        if (node.is_element() && visit(node) == Walk::Stop)
            return;
        auto children = node.children();
        // Pushed last to first, so the first child is popped next and its whole subtree precedes
        // its sibling.
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            if (child->kind() == html::NodeKind::Element || child->kind() == html::NodeKind::Document)
                pending.push_back(*child);
    }
}

} // namespace velmora::research

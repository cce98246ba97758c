/*
 * Gathers a book's chapters and scenes into one capped text. The database step reads both lists
 * under the lock and hands them to the builder, which sorts them, measures how much room is
 * needed, then appends and, if necessary, cuts.
 */
#include "assistant/story_text.hpp"

#include "app/shared_db.hpp"
#include "common/unicode.hpp"
#include "database/nodes.hpp"

#include <algorithm>

namespace velmora::assistant {

namespace {

constexpr std::string_view node_heading_open = "\n\n--- ";
constexpr std::string_view node_heading_close = " ---\n\n";

// Moves a cut back until it no longer falls inside a UTF-8 sequence.
std::size_t boundary_at_or_before(std::string_view text, std::size_t cut) {
    // Continuation bytes have the form 10xxxxxx. If a three-byte character starts at 49999, a cut
    // at 50000 moves back to 49999. The size check keeps text[cut] in range.
    while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

} // namespace

std::string build_story_text(const std::vector<database::Node>& chapters, const std::vector<database::Node>& scenes) {
    // Pointers into the caller's vectors, so sorting moves no node contents; they are valid only
    // during this call.
    std::vector<const database::Node*> order;
    order.reserve(chapters.size() + scenes.size());
    for (const auto& node : chapters)
        order.push_back(&node);
    for (const auto& node : scenes)
        order.push_back(&node);
    // Chapters were pushed first, so the stable sort leaves a chapter before a scene with the same
    // index.
    std::ranges::stable_sort(order, {}, [](const database::Node* node) { return node->order_index; });

    std::string text;
    // A first pass only adds up sizes, so the text can be reserved once. It skips the same nodes
    // as the pass below and stops as soon as the limit is passed.
    std::size_t wanted = 0;
    for (const auto* node : order) {
        if (node->content && !unicode::is_blank(std::string_view(*node->content)))
            wanted += node_heading_open.size() + node->title.size() + node_heading_close.size() + node->content->size();
        if (wanted > story_text_limit)
            break;
    }
    text.reserve(std::min(wanted, story_text_limit + 1) + story_text_marker.size());

    for (const auto* node : order) {
        if (!node->content || unicode::is_blank(std::string_view(*node->content)))
            continue;
        text += node_heading_open;
        text += node->title;
        text += node_heading_close;
        text += *node->content;
        // A text of exactly the limit is left whole; only a longer one is cut.
        if (text.size() > story_text_limit)
            break;
    }
    if (text.size() > story_text_limit) {
        // The marker comes after the cut and is not counted in the limit, so the result can reach
        // 50024 bytes.
        text.resize(boundary_at_or_before(text, story_text_limit));
        text += story_text_marker;
        text.shrink_to_fit();
    }
    return text;
}

Result<std::string> story_text(app::SharedDb& db, std::string_view book_id) {
    std::string text;
    {
        auto guard = TRY(db.lock());
        auto chapters = TRY(database::operations::get_nodes_by_type(guard.conn(), book_id, "chapter"));
        auto scenes = TRY(database::operations::get_nodes_by_type(guard.conn(), book_id, "scene"));
        text = build_story_text(chapters, scenes);
    }
    // Each node taken in adds a heading with dashes, so the text is blank only when no node had
    // content.
    if (unicode::is_blank(std::string_view(text)))
        return fail(ErrorCode::Validation, "No content found in the story to analyze.");
    return text;
}

} // namespace velmora::assistant

// Re-indexing a book and searching it by meaning.
#include "manuscript/command_support.hpp"
#include "manuscript/commands.hpp"
#include "manuscript/node_index.hpp"

#include "database/index_marks.hpp"
#include "database/nodes.hpp"
#include "database/profiles.hpp"
#include "database/research_cards.hpp"
#include "rag/embedding_service.hpp"
#include "rag/vector_store.hpp"

#include <fmt/format.h>

namespace velmora::manuscript {

namespace ops = database::operations;
using app::CommandContext;

namespace {

constexpr IndexErrorWording reindex_wording{"Embedding error: ", "Vector store error: "};
constexpr std::size_t search_context_hits = 5;

Result<std::vector<std::string>> node_ids(CommandContext& ctx, std::string_view book_id,
                                          std::optional<std::string_view> type) {
    auto nodes = TRY(with_db(ctx, [&](auto& conn) {
        return type ? ops::get_nodes_by_type(conn, book_id, *type) : ops::get_nodes(conn, book_id);
    }));
    std::vector<std::string> ids;
    ids.reserve(nodes.size());
    for (auto& node : nodes)
        ids.push_back(std::move(node.id));
    return ids;
}

// Rebuilds every kind of row the book's clearing removes: the content of every node, the notes of
// the characters and the canon research cards. Each node is rebuilt under its write gate with the book
// shared, so a save that runs meanwhile is neither lost nor doubled, and a deletion of the book cannot
// leave rows behind. The answer counts the chapters with text, as the interface reports it.
Result<std::string> reindex_project_vectors(CommandContext& ctx, NodeWriteGate& gate) {
    auto book_id = TRY(ctx.args.text("bookId"));
    auto& services = ctx.services;
    if (auto cleared = services.vector_store.delete_by_book_id(book_id); !cleared)
        return fail(cleared.error().code, fmt::format("Failed to clear vectors: {}", cleared.error().message));

    std::uint64_t chapters = 0;
    for (const auto& node_id : TRY(node_ids(ctx, book_id, std::nullopt))) {
        auto hold = gate.enter(node_id);
        auto book = services.vector_store.book_gate().share(book_id);
        auto indexed = TRY(rebuild_node_rows(services, node_id, BlankContent::Skipped, reindex_wording));
        if (indexed && indexed->node.type == database::node_type_text(database::NodeType::Chapter) &&
            indexed->node.content && !is_blank(*indexed->node.content))
            ++chapters;
    }
    // Read under the book's hold: a book deleted meanwhile has no cards left to index.
    auto book = services.vector_store.book_gate().share(book_id);
    auto cards = TRY(with_db(ctx, [&](auto& conn) { return ops::get_canon_research_cards(conn, book_id); }));
    for (const auto& card : cards)
        TRY(add_canon_card_rows(services, card.id, book_id, card.content, reindex_wording));
    return app::json_number(chapters);
}

// Replaces each character's rows with ones built from its stored profile, so running it again
// leaves one set, not two. Characters without a note are left alone and not counted.
Result<std::string> reindex_character_bios(CommandContext& ctx, NodeWriteGate& gate) {
    auto book_id = TRY(ctx.args.text("bookId"));
    auto& services = ctx.services;
    std::uint64_t characters = 0;
    for (const auto& node_id : TRY(node_ids(ctx, book_id, database::node_type_text(database::NodeType::Character)))) {
        auto hold = gate.enter(node_id);
        auto book = services.vector_store.book_gate().share(book_id);
        auto stored = TRY(read_stored_node(ctx, node_id));
        if (!stored || !stored->profile || !character_note(stored->node.title, *stored->profile))
            continue;
        TRY(rebuild_node_rows(services, node_id, BlankContent::Indexed));
        ++characters;
    }
    return app::json_number(characters);
}

Result<std::string> search(CommandContext& ctx, std::string_view book_id, std::string_view query, std::size_t limit) {
    auto& services = ctx.services;
    auto vector = TRY(services.embedding_service.embed(query));
    auto hits = TRY(services.vector_store.search(book_id, vector, limit));
    std::string out = "[";
    for (std::size_t i = 0; i < hits.size(); ++i) {
        if (i)
            out += ',';
        json::write_string(out, hits[i].text);
    }
    out += ']';
    return out;
}

Result<std::string> search_context(CommandContext& ctx) {
    auto book_id = TRY(ctx.args.text("bookId"));
    auto query = TRY(ctx.args.text("query"));
    return search(ctx, book_id, query, search_context_hits);
}

Result<std::string> search_vector_store(CommandContext& ctx) {
    auto book_id = TRY(ctx.args.text("bookId"));
    auto query = TRY(ctx.args.text("query"));
    auto limit = TRY(ctx.args.usize("limit"));
    return search(ctx, book_id, query, static_cast<std::size_t>(limit));
}

} // namespace

void register_index_commands(app::CommandRegistry& registry, std::shared_ptr<NodeWriteGate> gate) {
    registry.add("reindex_project_vectors",
                 [gate](CommandContext& ctx) { return reindex_project_vectors(ctx, *gate); });
    registry.add("reindex_character_bios", [gate](CommandContext& ctx) { return reindex_character_bios(ctx, *gate); });
    registry.add("search_context", search_context);
    registry.add("search_vector_store", search_vector_store);
}

} // namespace velmora::manuscript

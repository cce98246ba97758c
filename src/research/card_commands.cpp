// Research cards. Reads and edits are one statement each under the database lock; a change of status
// runs as a task because a card that becomes canon is embedded into the book's semantic index.
//
// A card's index rows follow its status. Invariants:
//  1. Setting "canon" (exactly, case counts) stores the status, then replaces every row of the card with
//     rows of its stored content (500-character chunks, indexes from 0) under the card's id. Asking again
//     rebuilds them, so a failed indexing can be retried and canon, draft, canon leaves one set.
//  2. Leaving canon stores the status, then deletes the card's rows; deleting a canon card deletes them.
//     Rows of a card that is not canon are stray, and the start-up repair sweeps them.
//  3. Status changes of one card pass the card's write gate one at a time, and one dispatched before a
//     change already applied is dropped, so the rows always belong to the status stored last.
//  4. The card's book is held shared in the index's book gate from before the status is stored until
//     its rows are written, so a deletion or restore of the book never falls in between. A card deleted
//     meanwhile (the deletion runs on the main thread and waits for no gate) is checked for once the rows
//     are written: if it is gone or no longer canon, they go too.
#include "research/card_commands.hpp"

#include "common/log.hpp"
#include "database/research_cards.hpp"
#include "manuscript/command_support.hpp"
#include "manuscript/node_index.hpp"
#include "manuscript/node_write_gate.hpp"
#include "rag/vector_store.hpp"

#include <fmt/format.h>

namespace velmora::research {

namespace {

namespace ops = database::operations;
using app::CommandContext;
using manuscript::with_db;

constexpr std::string_view log_target = log::target<"research_commands">;
constexpr manuscript::IndexErrorWording card_wording{"Failed to generate embedding: ", "Failed to add to vector DB: "};

bool is_canon(std::string_view status) {
    return status == database::canon_status;
}

// Deletes every index row of the card. A card id that is not a UUID never had rows (the index refuses
// such node ids).
Result<void> remove_card_rows(const app::Services& services, std::string_view card_id) {
    if (!rag::VectorStore::check_node_id(card_id))
        return {};
    if (auto deleted = services.vector_store.delete_vectors_by_node_id(card_id); !deleted)
        return fail(deleted.error().code, fmt::format("Failed to remove from vector DB: {}", deleted.error().message));
    return {};
}

Result<std::string> get_research_cards(CommandContext& ctx) {
    auto book_id = TRY(ctx.args.text("bookId"));
    auto cards = TRY(with_db(ctx, [&](auto& conn) { return ops::get_research_cards(conn, book_id); }));
    return app::json_record(cards);
}

Result<std::string> create_research_card(CommandContext& ctx) {
    auto book_id = TRY(ctx.args.text("bookId"));
    auto title = TRY(ctx.args.text("title"));
    auto query = TRY(ctx.args.text("query"));
    auto content = TRY(ctx.args.text("content"));
    auto source_urls = TRY(ctx.args.text("sourceUrls"));
    auto id = TRY(with_db(
        ctx, [&](auto& conn) { return ops::create_research_card(conn, book_id, title, query, content, source_urls); }));
    return app::json_text(id);
}

Result<std::string> update_research_card(CommandContext& ctx) {
    auto card_id = TRY(ctx.args.text("cardId"));
    auto title = TRY(ctx.args.text("title"));
    auto content = TRY(ctx.args.text("content"));
    return manuscript::write_db(ctx,
                                [&](auto& conn) { return ops::update_research_card(conn, card_id, title, content); });
}

// The card goes at once; its rows, if it was canon, right after. Should the index fail to delete them,
// the card is still gone and the answer says so: the rows no longer belong to a canon card, and the
// repair at the next start sweeps them.
Result<std::string> delete_research_card(CommandContext& ctx) {
    auto card_id = TRY(ctx.args.text("cardId"));
    auto status = TRY(with_db(ctx, [&](auto& conn) { return ops::delete_research_card(conn, card_id); }));
    if (status && is_canon(*status)) {
        if (auto removed = remove_card_rows(ctx.services, card_id); !removed)
            log::error(log_target, "{}", removed.error().message);
        else
            log::info(log_target, "Removed research card {} from vector DB", card_id);
    }
    return app::json_null();
}

Result<std::string> update_research_card_status(CommandContext& ctx, manuscript::NodeWriteGate& gate) {
    auto card_id = TRY(ctx.args.text("cardId"));
    auto status = TRY(ctx.args.text("status"));
    auto& services = ctx.services;

    auto hold = gate.enter(card_id, ctx.settled_before);
    if (hold.superseded(ctx.sequence))
        return app::json_null();
    auto before = TRY(with_db(ctx, [&](auto& conn) { return ops::get_research_card_state(conn, card_id); }));
    auto book = services.vector_store.book_gate().share(before.project_id);
    // The content is read with the stored status, so the rows are of the text the card holds now.
    struct Stored {
        bool found = false;
        std::string content;
    };
    auto stored = TRY(with_db(ctx, [&](database::Connection& conn) -> Result<Stored> {
        if (!TRY(ops::update_research_card_status(conn, card_id, status)))
            return Stored{};
        auto now = ops::get_research_card_state(conn, card_id);
        return Stored{true, now ? std::move(now->content) : before.content};
    }));
    hold.mark_applied(ctx.sequence);
    if (!stored.found)
        return app::json_null(); // deleted meanwhile, with its rows

    if (is_canon(status)) {
        TRY(manuscript::replace_canon_card_rows(services, card_id, before.project_id, stored.content, card_wording));
        log::info(log_target, "Added research card {} to vector DB", card_id);
        bool still_canon = TRY(with_db(ctx, [&](auto& conn) { return ops::is_canon_research_card(conn, card_id); }));
        if (!still_canon)
            TRY(remove_card_rows(services, card_id));
    } else if (is_canon(before.status)) {
        TRY(remove_card_rows(services, card_id));
        log::info(log_target, "Removed research card {} from vector DB", card_id);
    }
    return app::json_null();
}

} // namespace

void register_card_commands(app::CommandRegistry& registry) {
    auto gate = std::make_shared<manuscript::NodeWriteGate>();
    registry.add("get_research_cards", get_research_cards);
    registry.add("create_research_card", create_research_card);
    registry.add("update_research_card", update_research_card);
    registry.add("delete_research_card", delete_research_card);
    registry.add("update_research_card_status",
                 [gate](CommandContext& ctx) { return update_research_card_status(ctx, *gate); });
}

} // namespace velmora::research

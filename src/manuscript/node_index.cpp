/*
 * Turns stored nodes and canon research cards into text chunks, embeds them and writes them to the
 * vector store. A rebuild reads the node with its profile, derives the content and note chunks,
 * replaces the rows and only then settles the pending mark; nodes and cards share the same
 * embed-and-write step at the end. The repair of a book sweeps orphaned rows first and then runs
 * that rebuild for each marked node. Nothing here enters the write gate or the book gate, so
 * callers must already hold what they need.
 */
#include "manuscript/node_index.hpp"

#include "common/text.hpp"
#include "common/unicode.hpp"
#include "database/index_marks.hpp"
#include "database/nodes.hpp"
#include "database/profiles.hpp"
#include "manuscript/command_support.hpp"
#include "rag/embedding_service.hpp"
#include "rag/text_splitter.hpp"
#include "rag/vector_store.hpp"

#include <fmt/format.h>

namespace velmora::manuscript {

namespace {

// Keeps the error code, so callers can still branch on it; only the message gains the prefix.
Error worded(std::string_view prefix, const Error& error) {
    return Error(error.code, fmt::format("{}{}", prefix, error.message));
}

// The flag is only ever set, never cleared, so one non-blank field among several calls is enough
// to make the note count.
void append_block(std::string& note, bool& any, std::string_view label, const database::OptText& value) {
    if (!value || is_blank(*value))
        return;
    note += fmt::format("{}: {}\n\n", label, *value);
    any = true;
}

// One embedding request for all chunks, then the node's rows in one write of the store, each list's
// chunks with their own index sequence. With Replace, the node's earlier rows go in that same write;
// when the model fails they are deleted alone, so the node is left without rows rather than with rows
// of a text it no longer holds.
Result<void> embed_and_write(const app::Services& services, std::string_view node_id, std::string_view book_id,
                             const std::vector<const std::vector<std::string>*>& lists, rag::NodeRowsWrite mode,
                             const IndexErrorWording& wording) {
    auto store_error = [&](const Error& error) { return std::unexpected(worded(wording.store_prefix, error)); };
    // Checked before the model is called, so a refused id costs no embedding request and never
    // reaches the delete below.
    if (mode == rag::NodeRowsWrite::Replace) {
        if (auto checked = rag::VectorStore::check_node_id(node_id); !checked)
            return store_error(checked.error());
    }
    // Flattened in list order; the loop that builds the documents walks the lists in the same
    // order and depends on it.
    std::vector<std::string> texts;
    for (const auto* list : lists)
        texts.insert(texts.end(), list->begin(), list->end());
    std::vector<rag::Embedding> vectors;
    // With no chunks the model is not called, but the write below still runs, so a Replace with
    // empty lists clears the node's earlier rows.
    if (!texts.empty()) {
        auto embedded = services.embedding_service.embed_batch(texts);
        if (!embedded) {
            if (mode == rag::NodeRowsWrite::Replace) {
                // If this delete fails too, its store error is answered in place of the embedding
                // error.
                if (auto deleted = services.vector_store.delete_vectors_by_node_id(node_id); !deleted)
                    return store_error(deleted.error());
            }
            return std::unexpected(worded(wording.embedding_prefix, embedded.error()));
        }
        vectors = std::move(*embedded);
    }
    std::vector<rag::NodeDocument> documents;
    documents.reserve(texts.size());
    // Runs on across the lists while i restarts in each: with 3 content chunks and 2 note chunks,
    // at goes 0 to 4 and the stored indexes are 0, 1, 2, 0, 1. This needs embed_batch to answer
    // one vector per text, in the order given.
    std::size_t at = 0;
    for (const auto* list : lists)
        for (std::size_t i = 0; i < list->size(); ++i, ++at)
            documents.push_back({texts[at], vectors[at], static_cast<std::int32_t>(i)});
    if (auto written = services.vector_store.write_node_documents(node_id, book_id, documents, mode); !written)
        return store_error(written.error());
    return {};
}

} // namespace

Result<std::optional<StoredNode>> read_stored_node(app::CommandContext& ctx, std::string_view node_id) {
    return read_stored_node(ctx.services, node_id);
}

Result<std::optional<StoredNode>> read_stored_node(const app::Services& services, std::string_view node_id) {
    return with_db(services, [&](database::Connection& conn) -> Result<std::optional<StoredNode>> {
        auto node = TRY(database::operations::get_node(conn, node_id));
        // A missing node is a success holding nothing, not an error, so callers can tell a
        // deletion from a database failure.
        if (!node)
            return std::optional<StoredNode>{};
        auto profile = TRY(database::operations::get_character_profile(conn, node_id));
        return std::optional<StoredNode>(StoredNode{std::move(*node), std::move(profile)});
    });
}

// Stops at the first character that is not white space; empty text counts as blank. The offset
// moves by whole decoded characters, so decode_at must report a length above zero for the loop to
// end.
bool is_blank(std::string_view text) {
    std::size_t offset = 0;
    while (offset < text.size()) {
        auto decoded = unicode::decode_at(text, offset);
        if (!unicode::is_white_space(decoded.code_point))
            return false;
        offset += decoded.length;
    }
    return true;
}

std::vector<std::string> content_chunks(std::string_view html) {
    rag::TextSplitter splitter{content_chunk_size, content_chunk_overlap};
    return splitter.split_text(text::words_text(html));
}

std::optional<std::string> character_note(std::string_view name, const database::CharacterProfile& profile) {
    std::string note = fmt::format("Character: {}\n\n", name);
    // The note already starts with the name line, so its being non-empty proves nothing and a
    // separate flag is needed. For the name Ada with only goals set to "Win", the result is
    // "Character: Ada", a blank line, "Goals: Win" and a blank line.
    bool any = false;
    append_block(note, any, "Personality", profile.personality);
    append_block(note, any, "Goals", profile.goals);
    append_block(note, any, "Appearance", profile.appearance);
    append_block(note, any, "Allies", profile.allies);
    append_block(note, any, "Enemies", profile.enemies);
    if (!any)
        return std::nullopt;
    return note;
}

NodeRows rows_for_node(const database::Node& node, const std::optional<database::CharacterProfile>& profile,
                       ContentRows content) {
    NodeRows rows;
    if (content == ContentRows::Include && node.content)
        rows.content = content_chunks(*node.content);
    // The presence of a profile decides whether there is a note, not the node's type, and leaving
    // the content out does not leave the note out.
    if (profile) {
        if (auto note = character_note(node.title, *profile)) {
            rag::TextSplitter splitter{content_chunk_size, content_chunk_overlap};
            rows.note = splitter.split_text(*note);
        }
    }
    return rows;
}

Result<void> add_node_rows(const app::Services& services, std::string_view node_id, std::string_view book_id,
                           const NodeRows& rows, const IndexErrorWording& wording) {
    // Append keeps the rows already there, so a second call for the same node doubles them unless
    // they were cleared in between.
    return embed_and_write(services, node_id, book_id, {&rows.content, &rows.note}, rag::NodeRowsWrite::Append,
                           wording);
}

Result<void> replace_node_rows(const app::Services& services, std::string_view node_id, std::string_view book_id,
                               const NodeRows& rows, const IndexErrorWording& wording) {
    return embed_and_write(services, node_id, book_id, {&rows.content, &rows.note}, rag::NodeRowsWrite::Replace,
                           wording);
}

Result<std::optional<StoredNode>> rebuild_node_rows(const app::Services& services, std::string_view node_id,
                                                    BlankContent blank, const IndexErrorWording& wording) {
    auto stored = TRY(read_stored_node(services, node_id));
    if (!stored) {
        auto deleted = services.vector_store.delete_vectors_by_node_id(node_id);
        if (!deleted)
            return std::unexpected(worded(wording.store_prefix, deleted.error()));
        return stored;
    }
    const auto& content = stored->node.content;
    // Indexed lets absent content through as well, which rows_for_node turns into no content rows.
    // The test sees the raw HTML: with Skipped, a string of spaces is left out, while "<p></p>" is
    // not blank and goes on to be chunked.
    bool with_content = blank == BlankContent::Indexed || (content && !is_blank(*content));
    // Runs even when both lists come out empty, since the node's old rows still have to go.
    TRY(replace_node_rows(
        services, node_id, stored->node.book_id,
        rows_for_node(stored->node, stored->profile, with_content ? ContentRows::Include : ContentRows::Leave),
        wording));
    // Must follow the write: a failure above returns early, and the mark that stays is what makes
    // the next start try again.
    TRY(with_db(services,
                [&](database::Connection& conn) { return database::operations::settle_index_mark(conn, node_id); }));
    return stored;
}

Result<BookRepair> repair_book_rows(const app::Services& services, std::string_view book_id,
                                    const IndexErrorWording& wording) {
    namespace ops = database::operations;
    BookRepair repair;
    struct Book {
        bool exists;
        std::vector<std::string> owners;
        std::vector<std::string> pending;
    };
    // Existence, owners and pending nodes are read in one database call, so the sweep and the
    // rebuilds work from the same picture of the book.
    auto book = TRY(with_db(services, [&](database::Connection& conn) -> Result<Book> {
        Book out{TRY(ops::book_exists(conn, book_id)), TRY(ops::get_index_owner_ids(conn, book_id)), {}};
        // The pending list covers all books, so it is narrowed to this one.
        for (auto& node : TRY(ops::get_index_pending(conn)))
            if (node.book_id == book_id)
                out.pending.push_back(std::move(node.node_id));
        return out;
    }));
    // No list at all means the book is gone and all its rows go; an empty list means the book
    // exists but owns nothing. The owners are moved out here and must not be read afterwards.
    auto swept =
        services.vector_store.sweep_book(book_id, book.exists ? std::optional(std::move(book.owners)) : std::nullopt);
    if (!swept)
        return std::unexpected(worded(wording.store_prefix, swept.error()));
    repair.rows_deleted = *swept;
    // The first failure ends the repair of this book, and the nodes after it keep their marks.
    for (const auto& node_id : book.pending) {
        TRY(rebuild_node_rows(services, node_id, BlankContent::Skipped, wording));
        ++repair.nodes_rebuilt;
    }
    // One call after the loop covers all the nodes settled in it, and is skipped when none were
    // pending.
    if (!book.pending.empty())
        TRY(with_db(services, ops::write_settled_index_marks));
    return repair;
}

namespace {

// The card's id stands where a node's id would, and its single list gives one run of chunk indexes
// from 0. With Replace, the card id must therefore pass the same node id check.
Result<void> write_canon_card_rows(const app::Services& services, std::string_view card_id, std::string_view book_id,
                                   std::string_view content, rag::NodeRowsWrite mode,
                                   const IndexErrorWording& wording) {
    rag::TextSplitter splitter{canon_chunk_size, canon_chunk_overlap};
    auto chunks = splitter.split_text(content);
    return embed_and_write(services, card_id, book_id, {&chunks}, mode, wording);
}

} // namespace

Result<void> add_canon_card_rows(const app::Services& services, std::string_view card_id, std::string_view book_id,
                                 std::string_view content, const IndexErrorWording& wording) {
    // Appends, so it suits a caller that has just cleared the book's rows, as a full re-index
    // does.
    return write_canon_card_rows(services, card_id, book_id, content, rag::NodeRowsWrite::Append, wording);
}

Result<void> replace_canon_card_rows(const app::Services& services, std::string_view card_id, std::string_view book_id,
                                     std::string_view content, const IndexErrorWording& wording) {
    return write_canon_card_rows(services, card_id, book_id, content, rag::NodeRowsWrite::Replace, wording);
}

} // namespace velmora::manuscript

// What the semantic index holds for the nodes of a book, and the writing of those rows. Every
// command that rewrites a node's rows goes through here, so a node's rows are always rebuilt whole
// from what the database stores:
//  - content rows: the node's HTML with its tags stripped, cut into 2000-character chunks with 200
//    characters of overlap, chunk indexes from 0;
//  - for a node with a character profile (a character), note rows: the character note (name and
//    profile fields) cut the same way, chunk indexes from 0 again.
// Research cards marked canon are indexed under the card's id, cut into 500-character chunks.
#pragma once

#include "app/command.hpp"
#include "app/services.hpp"
#include "common/result.hpp"
#include "database/records.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::manuscript {

inline constexpr std::size_t content_chunk_size = 2000;
inline constexpr std::size_t content_chunk_overlap = 200;
inline constexpr std::size_t canon_chunk_size = 500;
inline constexpr std::size_t canon_chunk_overlap = 50;

// How a command words the failures of the embedding model and of the vector store: each prefix is
// put before the lower layer's own text (empty: the text alone).
struct IndexErrorWording {
    std::string_view embedding_prefix;
    std::string_view store_prefix;
};

// The chunks of an HTML text: its words text (block tags a space, inline tags none, no entity
// decoding), then split.
std::vector<std::string> content_chunks(std::string_view html);

// "Character: {name}\n\n" followed by one block per non-blank field, in the order personality,
// goals, appearance, allies, enemies, each value as stored (not trimmed). None when every field is
// absent or blank: a name alone tells a search nothing.
std::optional<std::string> character_note(std::string_view name, const database::CharacterProfile& profile);

// The rows one node contributes to the index.
struct NodeRows {
    std::vector<std::string> content;
    std::vector<std::string> note;

    bool empty() const { return content.empty() && note.empty(); }
};

// Whether a node's content contributes rows (a re-index leaves out content that is blank).
enum class ContentRows { Include, Leave };

// The rows of a node as the database stores it: its content (unless left out) and, when it has a
// character profile, its note.
NodeRows rows_for_node(const database::Node& node, const std::optional<database::CharacterProfile>& profile,
                       ContentRows content = ContentRows::Include);

// Embeds every chunk of the node in one request and adds one active row per chunk under the node
// and book ids, all in one write of the store: a failure adds none.
Result<void> add_node_rows(const app::Services& services, std::string_view node_id, std::string_view book_id,
                           const NodeRows& rows, const IndexErrorWording& wording = {});

// Replaces every row of the node (active or hidden, whichever command wrote it) with the given rows in
// one write of the store, after embedding them. A failure of the store leaves the old rows; a failure of
// the model, or a book id the store refuses, leaves the node without rows.
Result<void> replace_node_rows(const app::Services& services, std::string_view node_id, std::string_view book_id,
                               const NodeRows& rows, const IndexErrorWording& wording = {});

// Adds the rows of a canon research card: its stored content split into 500-character chunks with 50
// of overlap (no tag stripping), under the card's id as node id, in one embedding request.
Result<void> add_canon_card_rows(const app::Services& services, std::string_view card_id, std::string_view book_id,
                                 std::string_view content, const IndexErrorWording& wording = {});
// The same rows in place of every earlier row of the card, as replace_node_rows replaces a node's.
Result<void> replace_canon_card_rows(const app::Services& services, std::string_view card_id, std::string_view book_id,
                                     std::string_view content, const IndexErrorWording& wording = {});

// A node as the database stores it now, with its character profile if it has one.
struct StoredNode {
    database::Node node;
    std::optional<database::CharacterProfile> profile;
};

// Reads the node and its profile under one hold of the database lock; none once the node is deleted.
Result<std::optional<StoredNode>> read_stored_node(const app::Services& services, std::string_view node_id);
Result<std::optional<StoredNode>> read_stored_node(app::CommandContext& ctx, std::string_view node_id);

// Whether a rebuild indexes content that holds nothing but white space (a save indexes what it stored;
// a re-index leaves such content out).
enum class BlankContent { Indexed, Skipped };

// Rebuilds the node's rows from what the database stores now, then settles its pending mark. The caller
// holds the node's book in the book gate (shared, after the node's write gate; or alone), so the node
// read here is still there when its rows are written. A node that is gone has its rows deleted instead.
// Answers the node as indexed, none when it is gone. On a failure the mark stays for the next start.
Result<std::optional<StoredNode>> rebuild_node_rows(const app::Services& services, std::string_view node_id,
                                                    BlankContent blank, const IndexErrorWording& wording = {});

// Brings the book's rows in line with the database while the caller holds the book alone: deletes the
// rows of nodes (and research cards) that no longer exist, or all its rows when the book is gone, then
// rebuilds every node of the book marked pending and deletes their marks. Answers how many rows were
// deleted and nodes rebuilt.
struct BookRepair {
    std::int64_t rows_deleted = 0;
    std::int64_t nodes_rebuilt = 0;
};
Result<BookRepair> repair_book_rows(const app::Services& services, std::string_view book_id,
                                    const IndexErrorWording& wording = {});

// True when the text holds nothing but Unicode white space.
bool is_blank(std::string_view text);

} // namespace velmora::manuscript

// A book's tree of nodes: the manuscript (sections, chapters, scenes, folders, notes) and the story
// bible's character and setting entries. parent_id has no foreign key, so these operations keep the
// tree sound: a move never makes a node its own ancestor or hangs it under another book's node, and
// walks over the tree end even when stored data already holds a loop.
#pragma once

#include "database/connection.hpp"
#include "database/records.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::database::operations {

// Inserts a node with word count 0 and status "draft" (whatever the content) and answers its new id.
// The order index is stored as given. A parent that is not a node of the same book fails with
// "Validation Error: the parent node does not exist in this book".
Result<std::string> create_node(Connection& conn, std::string_view book_id, const OptText& parent_id,
                                std::string_view node_type, std::string_view title, std::int32_t order_index,
                                const OptText& summary, const OptText& chapter_notes, const OptText& content);

// Fails with "Invalid node type. Allowed: [\"chapter\", …]" (the allowed kinds' texts in their order)
// unless the text names one of the allowed kinds.
Result<void> check_node_type(std::string_view text, std::span<const NodeType> allowed);

// Inserts the node as given, ids, parent, word count and status included (the parent is not checked:
// a whole tree can be inserted in any order); created_at and updated_at take their defaults.
Result<void> insert_node(Connection& conn, const Node& node);

// None when no node has that id.
Result<std::optional<Node>> get_node(Connection& conn, std::string_view node_id);

// A node's title and content alone; fails with "Query returned no rows" when no node has that id.
struct NodeTitleContent {
    std::string title;
    OptText content;
};
Result<NodeTitleContent> get_node_title_content(Connection& conn, std::string_view node_id);

// Every node of the book, of every type and parent, by ascending order index; equal indexes in order
// of insertion.
Result<std::vector<Node>> get_nodes(Connection& conn, std::string_view book_id);
// The same nodes in the same order, handed over one at a time instead of held together.
Result<void> for_each_node(Connection& conn, std::string_view book_id, const std::function<void(Node)>& visit);
Result<std::vector<Node>> get_nodes_by_type(Connection& conn, std::string_view book_id, std::string_view node_type);

// The shape of a book's tree without its texts: every node's id, parent and type, by ascending order
// index, equal indexes in order of insertion (so each parent's children come in their sibling order).
struct OutlineEntry {
    std::string id;
    OptText parent_id;
    std::string type;
};
Result<std::vector<OutlineEntry>> get_outline(Connection& conn, std::string_view book_id);

// Nodes whose title or stored HTML contains the query (LIKE "%query%": % and _ act as wildcards,
// ASCII letters match in either case).
Result<std::vector<Node>> search_nodes(Connection& conn, std::string_view book_id, std::string_view query);

// The number of words of an HTML text: runs of characters that are not Unicode white space in the text
// the index splits (text::words_text): a block-level tag or a line break parts words like a space, an
// inline tag joins them ("<em>x</em>," is one word), and markup adds none.
std::int32_t count_words(std::string_view html);

// Stores the content and its word count, stamps the update time and marks the node's index rows as
// pending (index_marks.hpp), in one transaction; nothing else of the node changes. Answers whether a
// node has that id.
Result<bool> update_node_content(Connection& conn, std::string_view node_id, std::string_view content);

// The book of the node; none when no node has that id.
Result<std::optional<std::string>> get_node_book_id(Connection& conn, std::string_view node_id);

// The book and the kind of the node; none when no node has that id.
struct NodeOwner {
    std::string book_id;
    std::string type;
};
Result<std::optional<NodeOwner>> get_node_owner(Connection& conn, std::string_view node_id);

// Moves a node to a new parent (none: the top level) and position, shifting its old and new siblings
// by one, in one transaction. Refuses a parent that is the node itself or one of its descendants, a
// node of another book, or no node at all, and a shift that would take a sibling's index outside 32
// bits ("Order index out of range"). Fails with "Query returned no rows" when the node does not exist.
Result<void> update_node_order(Connection& conn, std::string_view node_id, const OptText& new_parent_id,
                               std::int32_t new_order_index);

// Moves every node whose parent is not a node of its own book to the top level of its book (keeping
// its order index), in one statement, and answers how many were moved. Older versions could leave such
// nodes, which no view of the book shows.
Result<std::int64_t> detach_orphans(Connection& conn);

// Numbers the siblings 0, 1, 2, … in their stored order wherever one of them holds an order index
// outside 32 bits, in one statement, and answers how many nodes were renumbered. Older versions could
// shift an index past the edge, after which no node of that book could be read.
Result<std::int64_t> renumber_out_of_range_siblings(Connection& conn);

// The ids of the node's subtree, deepest first and the node itself last: the order in which they can
// be deleted. Each node is listed once, even where stored parent links form a loop.
Result<std::vector<std::string>> get_subtree_ids(Connection& conn, std::string_view node_id);

// Deletes the node and its whole subtree (children first) in one transaction; the cascades take
// their profiles, tag links, perspectives and character conversations. Siblings keep their indexes.
Result<void> delete_node(Connection& conn, std::string_view node_id);

// Deletes exactly the listed nodes, in list order, in one transaction (ids of no node are skipped).
Result<void> delete_nodes(Connection& conn, const std::vector<std::string>& ids);

// Edits of single fields of a node. A node id that names no node changes nothing and is not a failure.
Result<void> update_node_title(Connection& conn, std::string_view node_id, std::string_view title);
// The title edit of a node that may carry a character profile: a character's index note holds its name,
// so its rows are marked pending with the new title, in one transaction. Answers the node's book id when
// it was marked, none otherwise (a node without a character profile, or an id that names no node).
Result<std::optional<std::string>> rename_node(Connection& conn, std::string_view node_id, std::string_view title);
Result<void> update_node_status(Connection& conn, std::string_view node_id, std::string_view status);
// Stamps the summary's time, so the node is known to be summarised as it stands.
Result<void> update_node_summary(Connection& conn, std::string_view node_id, std::string_view summary);
// Stamps the update time.
Result<void> update_node_notes(Connection& conn, std::string_view node_id, std::string_view notes);
// Both values are stored as given, an absent one as NULL.
Result<void> update_node_metadata(Connection& conn, std::string_view node_id, const OptText& point_of_view,
                                  const OptText& tense);

} // namespace velmora::database::operations

#include "database/nodes.hpp"

#include "common/text.hpp"
#include "common/unicode.hpp"
#include "common/uuid.hpp"
#include "database/index_marks.hpp"
#include "database/savepoint.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unordered_set>
#include <utility>

namespace velmora::database::operations {

namespace {

#define NODE_COLUMNS                                                                                                   \
    "SELECT id, book_id, parent_id, type, title, content, order_index, word_count, status, point_of_view, tense, "     \
    "summary, last_summarized_at, updated_at, chapter_notes"

Result<Node> node_from_row(const Row& row) {
    Node node;
    node.id = TRY(row.text(0));
    node.book_id = TRY(row.text(1));
    node.parent_id = TRY(row.optional_text(2));
    node.type = TRY(row.text(3));
    node.title = TRY(row.text(4));
    node.content = TRY(row.optional_text(5));
    node.order_index = TRY(row.i32(6));
    node.word_count = TRY(row.i32(7));
    node.status = TRY(row.text(8));
    node.point_of_view = TRY(row.optional_text(9));
    node.tense = TRY(row.optional_text(10));
    node.summary = TRY(row.optional_text(11));
    node.last_summarized_at = TRY(row.optional_text(12));
    node.updated_at = TRY(row.optional_text(13));
    // Notes came to the table late and older files may hold anything there; a value that is not
    // text reads as no notes rather than making the whole book unreadable.
    node.chapter_notes = row.readable_text(14);
    return node;
}

Result<std::string> text_column(const Row& row) {
    return row.text(0);
}

struct Place {
    OptText parent_id;
    std::int32_t order_index;
    std::string book_id;
};

Result<Place> place_from_row(const Row& row) {
    return Place{TRY(row.optional_text(0)), TRY(row.i32(1)), TRY(row.text(2))};
}

struct ParentLink {
    std::string book_id;
    OptText parent_id;
};

Result<ParentLink> parent_link_from_row(const Row& row) {
    return ParentLink{TRY(row.text(0)), TRY(row.optional_text(1))};
}

constexpr const char* link_sql = "SELECT book_id, parent_id FROM nodes WHERE id = ?1";
constexpr const char* missing_parent = "Validation Error: the parent node does not exist in this book";

// A node hung under a parent that is not in the tree of its book would keep its text and its index
// rows but vanish from every view of the book. Callers check under the same hold of the database as
// their write, so a parent deleted just before cannot slip through.
Result<void> check_parent_exists(Connection& conn, std::string_view book_id, const std::string& parent_id) {
    auto parent = TRY(conn.query_optional<ParentLink>(link_sql, parent_link_from_row, parent_id));
    if (!parent || parent->book_id != book_id)
        return fail(ErrorCode::Validation, missing_parent);
    return {};
}

// A node may only go under a node of its own book that is not the node itself or below it; either
// would detach the subtree from its book's tree, and a loop would make every later walk endless.
Result<void> check_new_parent(Connection& conn, std::string_view node_id, std::string_view book_id,
                              const std::string& new_parent_id) {
    static constexpr const char* cycle = "Validation Error: a node cannot be moved into itself or its descendants";
    if (new_parent_id == node_id)
        return fail(ErrorCode::Validation, cycle);
    auto parent = TRY(conn.query_optional<ParentLink>(link_sql, parent_link_from_row, new_parent_id));
    if (!parent)
        return fail(ErrorCode::Validation, missing_parent);
    if (parent->book_id != book_id)
        return fail(ErrorCode::Validation, "Validation Error: the new parent belongs to another book");

    // Walk up from the new parent; meeting the node means the parent lies in its subtree. The visited
    // set ends the walk on a loop already stored by older versions.
    std::unordered_set<std::string> visited{new_parent_id};
    OptText ancestor = std::move(parent->parent_id);
    while (ancestor) {
        if (*ancestor == node_id)
            return fail(ErrorCode::Validation, cycle);
        if (!visited.insert(*ancestor).second)
            break;
        auto link = TRY(conn.query_optional<ParentLink>(link_sql, parent_link_from_row, *ancestor));
        if (!link)
            break;
        ancestor = std::move(link->parent_id);
    }
    return {};
}

Result<std::vector<std::string>> child_ids(Connection& conn, std::string_view node_id) {
    return conn.query<std::string>("SELECT id FROM nodes WHERE parent_id = ?1", text_column, node_id);
}

} // namespace

Result<std::string> create_node(Connection& conn, std::string_view book_id, const OptText& parent_id,
                                std::string_view node_type, std::string_view title, std::int32_t order_index,
                                const OptText& summary, const OptText& chapter_notes, const OptText& content) {
    if (parent_id)
        TRY(check_parent_exists(conn, book_id, *parent_id));
    std::string id = new_uuid_v4();
    TRY(conn.run("INSERT INTO nodes (id, book_id, parent_id, type, title, content, order_index, word_count, status, "
                 "summary, chapter_notes) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, 'draft', ?8, ?9)",
                 id, book_id, parent_id, node_type, title, content, order_index, summary, chapter_notes));
    return id;
}

// Siblings may share an order index (positions are never compacted); rowid keeps such nodes in the
// order they were made, so the tree and the exports list them the same way every time.

Result<void> check_node_type(std::string_view text, std::span<const NodeType> allowed) {
    auto type = parse_node_type(text);
    if (type && std::find(allowed.begin(), allowed.end(), *type) != allowed.end())
        return {};
    std::vector<std::string> names;
    for (auto kind : allowed)
        names.push_back(fmt::format("\"{}\"", node_type_text(kind)));
    return fail(ErrorCode::Validation, fmt::format("Invalid node type. Allowed: [{}]", fmt::join(names, ", ")));
}

Result<void> insert_node(Connection& conn, const Node& node) {
    TRY(conn.run("INSERT INTO nodes (id, book_id, parent_id, type, title, content, order_index, word_count, status, "
                 "point_of_view, tense, summary, last_summarized_at, chapter_notes) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
                 node.id, node.book_id, node.parent_id, node.type, node.title, node.content, node.order_index,
                 node.word_count, node.status, node.point_of_view, node.tense, node.summary, node.last_summarized_at,
                 node.chapter_notes));
    return {};
}

Result<std::optional<Node>> get_node(Connection& conn, std::string_view node_id) {
    return conn.query_optional<Node>(NODE_COLUMNS " FROM nodes WHERE id = ?1", node_from_row, node_id);
}

Result<NodeTitleContent> get_node_title_content(Connection& conn, std::string_view node_id) {
    return conn.query_one<NodeTitleContent>(
        "SELECT title, content FROM nodes WHERE id = ?1",
        [](const Row& row) -> Result<NodeTitleContent> {
            return NodeTitleContent{TRY(row.text(0)), TRY(row.optional_text(1))};
        },
        node_id);
}

Result<std::vector<Node>> get_nodes(Connection& conn, std::string_view book_id) {
    std::vector<Node> nodes;
    TRY(for_each_node(conn, book_id, [&](Node node) { nodes.push_back(std::move(node)); }));
    return nodes;
}

Result<void> for_each_node(Connection& conn, std::string_view book_id, const std::function<void(Node)>& visit) {
    auto stmt = TRY(conn.prepare(NODE_COLUMNS " FROM nodes WHERE book_id = ?1 ORDER BY order_index ASC, rowid ASC"));
    TRY(stmt.bind_all(book_id));
    while (TRY(stmt.step()))
        visit(TRY(node_from_row(stmt.row())));
    return {};
}

Result<std::vector<Node>> get_nodes_by_type(Connection& conn, std::string_view book_id, std::string_view node_type) {
    return conn.query<Node>(NODE_COLUMNS "\n         FROM nodes WHERE book_id = ?1 AND type = ?2 "
                                         "ORDER BY order_index ASC, rowid ASC",
                            node_from_row, book_id, node_type);
}

Result<std::vector<OutlineEntry>> get_outline(Connection& conn, std::string_view book_id) {
    return conn.query<OutlineEntry>(
        "SELECT id, parent_id, type FROM nodes WHERE book_id = ?1 ORDER BY order_index ASC, rowid ASC",
        [](const Row& row) -> Result<OutlineEntry> {
            return OutlineEntry{TRY(row.text(0)), TRY(row.optional_text(1)), TRY(row.text(2))};
        },
        book_id);
}

Result<std::vector<Node>> search_nodes(Connection& conn, std::string_view book_id, std::string_view query) {
    std::string pattern = "%";
    pattern += query;
    pattern += '%';
    return conn.query<Node>(NODE_COLUMNS " FROM nodes WHERE book_id = ?1 AND (title LIKE ?2 OR content LIKE ?2) "
                                         "ORDER BY order_index ASC, rowid ASC",
                            node_from_row, book_id, pattern);
}

std::int32_t count_words(std::string_view html) {
    std::int64_t words = 0;
    bool in_word = false;
    std::size_t i = 0;
    const std::size_t size = html.size();
    while (i < size) {
        auto c = static_cast<unsigned char>(html[i]);
        std::size_t length = 1; // bytes of the tag or character starting here
        bool separator = false;
        if (c == '<') {
            auto close = html.find('>', i + 1);
            if (close != std::string_view::npos) {
                // A block boundary parts words like a space; an inline tag is not there for the count.
                if (text::tag_parts_words(html.substr(i + 1, close - i - 1)))
                    in_word = false;
                i = close + 1;
                continue;
            }
        } else if (c < 0x80) { // ASCII first: almost all of a manuscript's bytes
            separator = c == ' ' || (c >= 0x09 && c <= 0x0D);
        } else {
            auto decoded = unicode::decode_at(html, i);
            separator = unicode::is_white_space(decoded.code_point);
            length = decoded.length;
        }
        if (!separator && !in_word)
            ++words;
        in_word = !separator;
        i += length;
    }
    return words > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(words);
}

Result<bool> update_node_content(Connection& conn, std::string_view node_id, std::string_view content) {
    auto savepoint = TRY(Savepoint::begin(conn));
    // The update time moves with the text, so a summary older than the chapter's last edit is made anew.
    auto changed =
        TRY(conn.run("UPDATE nodes SET content = ?1, word_count = ?2, updated_at = CURRENT_TIMESTAMP WHERE id = ?3",
                     content, count_words(content), node_id));
    if (changed) {
        TRY(mark_index_pending(conn, node_id));
        // The marks of nodes indexed since the last save go in this commit instead of one of their own.
        TRY(write_settled_index_marks(conn));
    }
    TRY(savepoint.commit());
    return changed != 0;
}

Result<std::optional<std::string>> get_node_book_id(Connection& conn, std::string_view node_id) {
    return conn.query_optional<std::string>("SELECT book_id FROM nodes WHERE id = ?1", text_column, node_id);
}

Result<std::optional<NodeOwner>> get_node_owner(Connection& conn, std::string_view node_id) {
    return conn.query_optional<NodeOwner>(
        "SELECT book_id, type FROM nodes WHERE id = ?1",
        [](const Row& row) -> Result<NodeOwner> {
            return NodeOwner{TRY(row.text(0)), TRY(row.text(1))};
        },
        node_id);
}

Result<void> update_node_order(Connection& conn, std::string_view node_id, const OptText& new_parent_id,
                               std::int32_t new_order_index) {
    auto place = TRY(conn.query_one<Place>("SELECT parent_id, order_index, book_id FROM nodes WHERE id = ?1",
                                           place_from_row, node_id));
    bool same_parent = place.parent_id == new_parent_id;
    if (same_parent && place.order_index == new_order_index)
        return {};
    if (new_parent_id)
        TRY(check_new_parent(conn, node_id, place.book_id, *new_parent_id));

    // The shifts never touch the moved node: it still holds its old index (excluded by the strict
    // comparisons) and is not yet a child of the new parent.
    auto savepoint = TRY(Savepoint::begin(conn));
    if (!same_parent) {
        TRY(conn.run("UPDATE nodes SET order_index = order_index - 1\n"
                     "                 WHERE book_id = ?1 AND (parent_id IS ?2)\n"
                     "                 AND order_index > ?3",
                     place.book_id, place.parent_id, place.order_index));
        TRY(conn.run("UPDATE nodes SET order_index = order_index + 1\n"
                     "                 WHERE book_id = ?1 AND (parent_id IS ?2)\n"
                     "                 AND order_index >= ?3",
                     place.book_id, new_parent_id, new_order_index));
    } else if (place.order_index < new_order_index) {
        TRY(conn.run("UPDATE nodes SET order_index = order_index - 1\n"
                     "                 WHERE book_id = ?1 AND (parent_id IS ?2)\n"
                     "                 AND order_index > ?3 AND order_index <= ?4",
                     place.book_id, new_parent_id, place.order_index, new_order_index));
    } else {
        TRY(conn.run("UPDATE nodes SET order_index = order_index + 1\n"
                     "                 WHERE book_id = ?1 AND (parent_id IS ?2)\n"
                     "                 AND order_index >= ?3 AND order_index < ?4",
                     place.book_id, new_parent_id, new_order_index, place.order_index));
    }
    // SQLite would store a shifted index past 32 bits, and from then on no node of the book could be
    // read; such a move is refused and the savepoint takes the shifts back.
    auto out_of_range = TRY(conn.query_one<std::int64_t>(
        "SELECT EXISTS (SELECT 1 FROM nodes WHERE book_id = ?1 AND (parent_id IS ?2 OR parent_id IS ?3) "
        "AND order_index NOT BETWEEN -2147483648 AND 2147483647)",
        [](const Row& row) { return row.i64(0); }, place.book_id, place.parent_id, new_parent_id));
    if (out_of_range)
        return fail(ErrorCode::Validation, "Order index out of range");
    TRY(conn.run("UPDATE nodes SET parent_id = ?1, order_index = ?2 WHERE id = ?3", new_parent_id, new_order_index,
                 node_id));
    TRY(savepoint.commit());
    return {};
}

Result<std::int64_t> detach_orphans(Connection& conn) {
    // One statement, so the repair is all or nothing.
    return conn.run("UPDATE nodes SET parent_id = NULL WHERE parent_id IS NOT NULL AND NOT EXISTS "
                    "(SELECT 1 FROM nodes AS parent WHERE parent.id = nodes.parent_id "
                    "AND parent.book_id = nodes.book_id)");
}

Result<std::int64_t> renumber_out_of_range_siblings(Connection& conn) {
    // Only the sibling groups that hold a broken index change; ties keep the order they were stored in.
    // The broken groups are found in one pass and kept, so the test runs once per node rather than once
    // per pair of siblings: at every start, a library of a few thousand chapters would otherwise read
    // every chapter's text once for each of its siblings.
    return conn.run("WITH broken(book_id, parent_id) AS MATERIALIZED "
                    "(SELECT DISTINCT book_id, parent_id FROM nodes "
                    "WHERE order_index NOT BETWEEN -2147483648 AND 2147483647) "
                    "UPDATE nodes SET order_index = ranked.new_index FROM "
                    "(SELECT sibling.id, ROW_NUMBER() OVER (PARTITION BY sibling.book_id, sibling.parent_id "
                    "ORDER BY sibling.order_index, sibling.rowid) - 1 AS new_index "
                    "FROM broken JOIN nodes AS sibling ON sibling.book_id = broken.book_id "
                    "AND sibling.parent_id IS broken.parent_id) AS ranked "
                    "WHERE nodes.id = ranked.id");
}

Result<std::vector<std::string>> get_subtree_ids(Connection& conn, std::string_view node_id) {
    // Depth-first, children in the order the database yields them, each node after its children.
    // Iterative so that a deep chain cannot exhaust the stack; `seen` ends stored loops.
    struct Frame {
        std::string id;
        std::vector<std::string> children;
        std::size_t next = 0;
    };
    std::vector<std::string> order;
    std::unordered_set<std::string> seen{std::string(node_id)};
    std::vector<Frame> stack;
    stack.push_back({std::string(node_id), TRY(child_ids(conn, node_id))});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.children.size()) {
            order.push_back(std::move(top.id));
            stack.pop_back();
            continue;
        }
        std::string child = std::move(top.children[top.next++]);
        if (!seen.insert(child).second)
            continue;
        auto grandchildren = TRY(child_ids(conn, child));
        stack.push_back({std::move(child), std::move(grandchildren)});
    }
    return order;
}

Result<void> delete_node(Connection& conn, std::string_view node_id) {
    return delete_nodes(conn, TRY(get_subtree_ids(conn, node_id)));
}

Result<void> delete_nodes(Connection& conn, const std::vector<std::string>& ids) {
    auto savepoint = TRY(Savepoint::begin(conn));
    for (const auto& id : ids)
        TRY(conn.run("DELETE FROM nodes WHERE id = ?1", id));
    TRY(savepoint.commit());
    return {};
}

Result<void> update_node_title(Connection& conn, std::string_view node_id, std::string_view title) {
    TRY(conn.run("UPDATE nodes SET title = ?1 WHERE id = ?2", title, node_id));
    return {};
}

Result<std::optional<std::string>> rename_node(Connection& conn, std::string_view node_id, std::string_view title) {
    auto transaction = TRY(Savepoint::begin(conn));
    TRY(update_node_title(conn, node_id, title));
    auto book_id = TRY(conn.query_optional<std::string>(
        "SELECT n.book_id FROM nodes n JOIN character_profiles p ON p.node_id = n.id WHERE n.id = ?1", text_column,
        node_id));
    if (book_id)
        TRY(mark_index_pending(conn, node_id));
    TRY(transaction.commit());
    return book_id;
}

Result<void> update_node_status(Connection& conn, std::string_view node_id, std::string_view status) {
    TRY(conn.run("UPDATE nodes SET status = ?1 WHERE id = ?2", status, node_id));
    return {};
}

Result<void> update_node_summary(Connection& conn, std::string_view node_id, std::string_view summary) {
    TRY(conn.run("UPDATE nodes SET summary = ?1, last_summarized_at = CURRENT_TIMESTAMP WHERE id = ?2", summary,
                 node_id));
    return {};
}

Result<void> update_node_notes(Connection& conn, std::string_view node_id, std::string_view notes) {
    TRY(conn.run("UPDATE nodes SET chapter_notes = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2", notes, node_id));
    return {};
}

Result<void> update_node_metadata(Connection& conn, std::string_view node_id, const OptText& point_of_view,
                                  const OptText& tense) {
    TRY(conn.run("UPDATE nodes SET point_of_view = ?1, tense = ?2 WHERE id = ?3", point_of_view, tense, node_id));
    return {};
}

} // namespace velmora::database::operations

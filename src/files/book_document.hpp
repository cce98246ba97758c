// The JSON book document: one book, every node of its tree and the rest of its story bible and research
// (character and setting profiles with their portraits, timeline events, what each character knows of
// each event, tags and the tags on nodes, writing styles, research cards) as one pretty-printed JSON
// text, the portable form the interface saves as an export or a local backup and reads back as a new
// book. A document written before the story bible travelled with it imports as the book and its tree.
//
// Invariants of an import:
//  1. Nothing is stored unless the whole document is: the book, its nodes and the rows beside them go in
//     one transaction.
//  2. Every node's content passes the HTML sanitiser, as any content the editor saves does.
//  3. Every imported node is reachable from the top of the tree: a parent chain that loops is cut at the
//     node that closes the loop, which goes to the top level.
//  4. Every imported node is marked for indexing in that transaction; the command builds the rows after
//     its answer and settles the marks, and the next start finishes what it could not. Canon research
//     cards are indexed after the answer as well.
//  5. Every row gets a new id, and every link between rows (a profile to its node, a perspective to its
//     character and event, a tag on a node) is carried over to the new ids; a row that links to
//     something the document does not hold is left out.
#pragma once

#include "app/command.hpp"
#include "common/result.hpp"
#include "database/connection.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace velmora::files::exporter {

// The document of the book, stamped with `now`. Fails with "Query returned no rows" when no book has
// that id, or with the database's text when a stored row does not read. Text that is not UTF-8 reads
// with U+FFFD in place of each bad byte: the document (and so a backup) is always valid JSON.
Result<std::string> export_book_to_json(database::Connection& conn, std::string_view book_id,
                                        std::chrono::system_clock::time_point now);

// Creates a new book, with new ids for it and every row, and answers its id. A document that does not
// read fails with the reader's text ("missing field `{}` at line {} column {}", ...); a failing insert
// with the database's. Either way nothing is stored.
Result<std::string> import_book_from_json(database::Connection& conn, std::string_view document);

} // namespace velmora::files::exporter

namespace velmora::files {

// export_book_json and import_book_json.
void register_book_document_commands(app::CommandRegistry& registry);

} // namespace velmora::files

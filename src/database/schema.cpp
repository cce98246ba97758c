/*
 * Builds one ordered list of SQL statements and runs it against a connection, to create a new
 * database or bring an older one up to date. The list is built once and shared; each entry carries
 * flags saying which failures may be passed over, and the runner stops at the first failure its
 * flags do not cover. Order matters: a table must exist before its ALTER, UPDATE or CREATE INDEX
 * runs. Because the list runs again on files that already have everything, each statement has to
 * be harmless when repeated.
 */
#include "database/schema.hpp"

#include <utility>

namespace velmora::database {

// For settings with the lines "key TEXT PRIMARY KEY" and "value TEXT", this gives the opening
// line, the two indented lines with a comma after the first, and the closing parenthesis. At least
// one line is needed, since SQLite rejects an empty column list.
std::string create_table_statement(std::string_view table, const std::vector<std::string_view>& lines) {
    std::string sql = "CREATE TABLE IF NOT EXISTS ";
    sql += table;
    sql += " (\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The separator goes before every line but the first, so no comma is left before the
        // closing parenthesis, which would be a syntax error.
        if (i)
            sql += ",\n";
        sql += "            ";
        sql += lines[i];
    }
    sql += "\n        )";
    return sql;
}

namespace {

// The table layouts are stored verbatim in every database file's schema table; keep them byte for byte.
SchemaStatement table(std::string_view name, std::vector<std::string_view> lines) {
    // An existing table is already covered by IF NOT EXISTS, so no failure is passed over here.
    return {create_table_statement(name, lines), false};
}

// SQLite has no IF NOT EXISTS for ADD COLUMN, so a repeated ALTER fails with a duplicate column,
// and the flag lets the run go on.
SchemaStatement alter(std::string sql) {
    return {std::move(sql), true};
}

// CREATE TABLE IF NOT EXISTS leaves an existing table as it is, even when its columns differ, so a
// column added only to a layout never reaches older files: it needs an ALTER as well. ALTER
// appends at the end, so column order can differ between files, and queries should name their
// columns. The ON DELETE CASCADE clauses act only on connections where foreign key enforcement is
// on.
std::vector<SchemaStatement> build_statements() {
    std::vector<SchemaStatement> s;
    // Deleting a book is the root of the cascades below. The time defaults apply on insert only; a
    // statement that changes a row must set updated_at itself, as the research card updates do.
    s.push_back(table("books", {"id TEXT PRIMARY KEY", "title TEXT NOT NULL", "author TEXT", "description TEXT",
                                "elevator_pitch TEXT", "genre TEXT", "theme TEXT", "project_type TEXT",
                                "point_of_view TEXT", "tense TEXT", "created_at DATETIME DEFAULT CURRENT_TIMESTAMP",
                                "updated_at DATETIME DEFAULT CURRENT_TIMESTAMP"}));
    // parent_id has no foreign key, so the schema neither checks that the parent exists nor
    // deletes children along with it.
    s.push_back(table("nodes",
                      {"id TEXT PRIMARY KEY", "book_id TEXT NOT NULL", "parent_id TEXT", "type TEXT NOT NULL",
                       "title TEXT NOT NULL", "content TEXT", "order_index INTEGER NOT NULL",
                       "word_count INTEGER DEFAULT 0", "status TEXT DEFAULT 'draft'",
                       "created_at DATETIME DEFAULT CURRENT_TIMESTAMP", "updated_at DATETIME DEFAULT CURRENT_TIMESTAMP",
                       "FOREIGN KEY(book_id) REFERENCES books(id) ON DELETE CASCADE"}));
    // On a new file this ALTER finds its column already in the layout above and is passed over; on
    // a file whose nodes table lacks it, it adds the column.
    s.push_back(alter("ALTER TABLE nodes ADD COLUMN content TEXT"));
    // Rows already in the table read the constant default, here 0, without being rewritten.
    s.push_back(alter("ALTER TABLE nodes ADD COLUMN word_count INTEGER DEFAULT 0"));
    s.push_back(alter("ALTER TABLE nodes ADD COLUMN status TEXT DEFAULT 'draft'"));
    // This column and the next three are not in the layout of nodes, so new files get them from
    // these ALTERs too.
    s.push_back(alter("ALTER TABLE nodes ADD COLUMN point_of_view TEXT"));
    s.push_back(alter("ALTER TABLE nodes ADD COLUMN tense TEXT"));
    s.push_back(alter("ALTER TABLE nodes ADD COLUMN summary TEXT"));
    s.push_back(alter("ALTER TABLE nodes ADD COLUMN last_summarized_at DATETIME"));
    // SQLite refuses ADD COLUMN with a CURRENT_TIMESTAMP default, so none is given. In a file that
    // gained the column this way, older rows hold NULL, and so does a later insert that omits the
    // time.
    s.push_back(alter("ALTER TABLE nodes ADD COLUMN created_at DATETIME"));
    s.push_back(alter("ALTER TABLE nodes ADD COLUMN updated_at DATETIME"));
    s.push_back(alter("ALTER TABLE books ADD COLUMN description TEXT"));
    s.push_back(alter("ALTER TABLE books ADD COLUMN elevator_pitch TEXT"));
    s.push_back(alter("ALTER TABLE books ADD COLUMN genre TEXT"));
    s.push_back(alter("ALTER TABLE books ADD COLUMN theme TEXT"));
    // Unlike the other columns added to books here, language is missing from the layout, so this
    // ALTER is its only source.
    s.push_back(alter("ALTER TABLE books ADD COLUMN language TEXT"));
    s.push_back(alter("ALTER TABLE books ADD COLUMN point_of_view TEXT"));
    s.push_back(alter("ALTER TABLE books ADD COLUMN tense TEXT"));
    s.push_back(alter("ALTER TABLE books ADD COLUMN project_type TEXT"));
    s.push_back(table("settings", {"key TEXT PRIMARY KEY", "value TEXT"}));
    // With node_id as the primary key a node has at most one profile, and it goes when the node is
    // deleted.
    s.push_back(
        table("character_profiles", {"node_id TEXT PRIMARY KEY", "goals TEXT", "personality TEXT", "appearance TEXT",
                                     "allies TEXT", "enemies TEXT", "created_at DATETIME DEFAULT CURRENT_TIMESTAMP",
                                     "updated_at DATETIME DEFAULT CURRENT_TIMESTAMP", "image_data BLOB",
                                     "FOREIGN KEY(node_id) REFERENCES nodes(id) ON DELETE CASCADE"}));
    s.push_back(alter("ALTER TABLE character_profiles ADD COLUMN image_data BLOB"));
    s.push_back(table("setting_profiles",
                      {"node_id TEXT PRIMARY KEY", "setting_type TEXT", "details TEXT",
                       "created_at DATETIME DEFAULT CURRENT_TIMESTAMP", "updated_at DATETIME DEFAULT CURRENT_TIMESTAMP",
                       "FOREIGN KEY(node_id) REFERENCES nodes(id) ON DELETE CASCADE"}));
    // date is free text that the schema does not check; order_index is the required number for a
    // sequence.
    s.push_back(table("timeline_events",
                      {"id TEXT PRIMARY KEY", "book_id TEXT NOT NULL", "title TEXT NOT NULL", "description TEXT",
                       "date TEXT", "order_index INTEGER NOT NULL", "created_at DATETIME DEFAULT CURRENT_TIMESTAMP",
                       "updated_at DATETIME DEFAULT CURRENT_TIMESTAMP",
                       "FOREIGN KEY(book_id) REFERENCES books(id) ON DELETE CASCADE"}));
    s.push_back(alter("ALTER TABLE nodes ADD COLUMN chapter_notes TEXT"));
    // The CHECK holds the table to a single row with id 1, the id that seed_default_settings looks
    // for and inserts.
    s.push_back(table("llm_settings", {"id INTEGER PRIMARY KEY CHECK (id = 1)", "provider_type TEXT NOT NULL",
                                       "config TEXT NOT NULL", "updated_at DATETIME DEFAULT CURRENT_TIMESTAMP"}));
    s.push_back(table("provider_configs", {"provider_type TEXT PRIMARY KEY", "config TEXT NOT NULL",
                                           "updated_at DATETIME DEFAULT CURRENT_TIMESTAMP"}));
    // character_id is not unique, so a character may have several conversations. Deleting a book
    // reaches their messages in steps: nodes, then conversations, then chat_messages.
    s.push_back(table("character_conversations", {"id TEXT PRIMARY KEY", "character_id TEXT NOT NULL",
                                                  "created_at DATETIME DEFAULT CURRENT_TIMESTAMP",
                                                  "FOREIGN KEY(character_id) REFERENCES nodes(id) ON DELETE CASCADE"}));
    s.push_back(table("chat_messages",
                      {"id TEXT PRIMARY KEY", "conversation_id TEXT NOT NULL", "role TEXT NOT NULL",
                       "content TEXT NOT NULL", "created_at DATETIME DEFAULT CURRENT_TIMESTAMP",
                       "FOREIGN KEY(conversation_id) REFERENCES character_conversations(id) ON DELETE CASCADE"}));
    s.push_back(table("book_conversations",
                      {"id TEXT PRIMARY KEY", "book_id TEXT NOT NULL", "created_at DATETIME DEFAULT CURRENT_TIMESTAMP",
                       "FOREIGN KEY(book_id) REFERENCES books(id) ON DELETE CASCADE"}));
    s.push_back(table("book_chat_messages",
                      {"id TEXT PRIMARY KEY", "conversation_id TEXT NOT NULL", "role TEXT NOT NULL",
                       "content TEXT NOT NULL", "created_at DATETIME DEFAULT CURRENT_TIMESTAMP",
                       "FOREIGN KEY(conversation_id) REFERENCES book_conversations(id) ON DELETE CASCADE"}));
    // Only the book chat's messages get this column; it is NULL for rows stored before it was
    // added.
    s.push_back(alter("ALTER TABLE book_chat_messages ADD COLUMN metadata TEXT"));
    // The unique pair allows one perspective per character and event, so a second insert for the
    // same pair fails unless the statement handles the conflict.
    s.push_back(table(
        "character_event_perspectives",
        {"id TEXT PRIMARY KEY", "character_id TEXT NOT NULL", "event_id TEXT NOT NULL",
         "awareness_level TEXT NOT NULL DEFAULT 'unaware'", "perspective_notes TEXT", "learned_at_order INTEGER",
         "created_at DATETIME DEFAULT CURRENT_TIMESTAMP", "updated_at DATETIME DEFAULT CURRENT_TIMESTAMP",
         "FOREIGN KEY(character_id) REFERENCES nodes(id) ON DELETE CASCADE",
         "FOREIGN KEY(event_id) REFERENCES timeline_events(id) ON DELETE CASCADE", "UNIQUE(character_id, event_id)"}));
    // project_id holds a book's id despite its name. The '[]' default applies only when an insert
    // omits source_urls; an explicit NULL is stored as NULL.
    s.push_back(table("research_cards",
                      {"id TEXT PRIMARY KEY", "project_id TEXT NOT NULL", "title TEXT NOT NULL", "query TEXT NOT NULL",
                       "content TEXT NOT NULL", "source_urls TEXT DEFAULT '[]'", "status TEXT DEFAULT 'draft'",
                       "created_at DATETIME DEFAULT CURRENT_TIMESTAMP", "updated_at DATETIME DEFAULT CURRENT_TIMESTAMP",
                       "FOREIGN KEY(project_id) REFERENCES books(id) ON DELETE CASCADE"}));
    // Runs at each start but changes only rows that still hold NULL, so a repeat finds nothing to
    // do. The last flag lets the run continue if it fails, and read_card gives "[]" for NULL
    // anyway.
    s.push_back({"UPDATE research_cards SET source_urls = '[]' WHERE source_urls IS NULL", false, true});
    s.push_back(table("project_styles", {"id TEXT PRIMARY KEY", "book_id TEXT NOT NULL", "name TEXT NOT NULL",
                                         "prompt TEXT NOT NULL", "created_at DATETIME DEFAULT CURRENT_TIMESTAMP",
                                         "FOREIGN KEY(book_id) REFERENCES books(id) ON DELETE CASCADE"}));
    s.push_back(alter("ALTER TABLE character_profiles ADD COLUMN image_metadata TEXT"));
    s.push_back(
        table("tags", {"id TEXT PRIMARY KEY", "book_id TEXT NOT NULL", "name TEXT NOT NULL", "color TEXT",
                       "created_at DATETIME DEFAULT CURRENT_TIMESTAMP", "updated_at DATETIME DEFAULT CURRENT_TIMESTAMP",
                       "FOREIGN KEY(book_id) REFERENCES books(id) ON DELETE CASCADE"}));
    // The pair key keeps a tag from being attached twice to one node. Deleting the node or the tag
    // removes the link, not the other end.
    s.push_back(table("node_tags", {"node_id TEXT NOT NULL", "tag_id TEXT NOT NULL", "PRIMARY KEY(node_id, tag_id)",
                                    "FOREIGN KEY(node_id) REFERENCES nodes(id) ON DELETE CASCADE",
                                    "FOREIGN KEY(tag_id) REFERENCES tags(id) ON DELETE CASCADE"}));
    s.push_back(table("project_snapshots", {"id TEXT PRIMARY KEY", "book_id TEXT NOT NULL", "description TEXT",
                                            "data_blob TEXT NOT NULL", "created_at DATETIME DEFAULT CURRENT_TIMESTAMP",
                                            "FOREIGN KEY(book_id) REFERENCES books(id) ON DELETE CASCADE"}));
    // At most one cover per book. The image sits outside books, so reading a book's row does not
    // touch its bytes.
    s.push_back(table("book_covers",
                      {"book_id TEXT PRIMARY KEY", "image_data BLOB", "image_metadata TEXT",
                       "created_at DATETIME DEFAULT CURRENT_TIMESTAMP", "updated_at DATETIME DEFAULT CURRENT_TIMESTAMP",
                       "FOREIGN KEY(book_id) REFERENCES books(id) ON DELETE CASCADE"}));
    // Nodes whose index rows may not match their stored text (see index_marks.hpp).
    s.push_back(table("index_pending",
                      {"node_id TEXT PRIMARY KEY", "FOREIGN KEY(node_id) REFERENCES nodes(id) ON DELETE CASCADE"}));
    // The indexes come last, when every table and column they name exists. IF NOT EXISTS looks at
    // the name alone: changing the columns under a name already in use has no effect on files that
    // have that index.
    for (const char* index : {
             "CREATE INDEX IF NOT EXISTS idx_nodes_book_id ON nodes(book_id)",
             "CREATE INDEX IF NOT EXISTS idx_nodes_parent_id ON nodes(parent_id)",
             "CREATE INDEX IF NOT EXISTS idx_timeline_events_book_id ON timeline_events(book_id)",
             "CREATE INDEX IF NOT EXISTS idx_book_conversations_book_id ON book_conversations(book_id)",
             "CREATE INDEX IF NOT EXISTS idx_character_conversations_character_id ON "
             "character_conversations(character_id)",
             "CREATE INDEX IF NOT EXISTS idx_research_cards_project_id ON research_cards(project_id)",
             "CREATE INDEX IF NOT EXISTS idx_tags_book_id ON tags(book_id)",
             "CREATE INDEX IF NOT EXISTS idx_project_snapshots_book_id ON project_snapshots(book_id)",
             // A snapshot row stores its time after its document, so reading the time from the row walks
             // the document's whole overflow chain: listing 20 snapshots of a long book read 350 MB. The
             // list is answered from this index alone and never touches a document.
             "CREATE INDEX IF NOT EXISTS idx_project_snapshots_listing ON project_snapshots(book_id, created_at, "
             "id, description)",
             // A conversation's messages are read on every chat turn and every opening of a chat; without
             // these each read scans the messages of every conversation. They also serve the cascades that
             // delete a conversation's messages with it.
             "CREATE INDEX IF NOT EXISTS idx_chat_messages_conversation_id ON chat_messages(conversation_id)",
             "CREATE INDEX IF NOT EXISTS idx_book_chat_messages_conversation_id ON "
             "book_chat_messages(conversation_id)",
             // The characters of an event (its panel, and the cascade when the event is deleted); the
             // unique pair (character_id, event_id) serves lookups by character only.
             "CREATE INDEX IF NOT EXISTS idx_character_event_perspectives_event_id ON "
             "character_event_perspectives(event_id)",
             "CREATE INDEX IF NOT EXISTS idx_project_styles_book_id ON project_styles(book_id)",
         })
        s.push_back({index, false});
    return s;
}

} // namespace

const std::vector<SchemaStatement>& schema_statements() {
    // Built on the first call, and C++ makes that initialization happen once even with several
    // threads. The returned reference stays valid until static objects are destroyed at exit.
    static const std::vector<SchemaStatement> statements = build_statements();
    return statements;
}

// No transaction is opened here, so when a statement fails outside a caller's transaction, the
// ones before it stay applied. The next run passes over them and tries the failed one again.
Result<void> create_tables(Connection& conn) {
    for (const auto& statement : schema_statements()) {
        auto result = conn.execute(statement.sql);
        if (result)
            continue;
        if (statement.any_failure_ignored)
            continue;
        // SQLite reports a duplicate column under its general error code, so the message text is
        // what tells it from other failures. The flag is tested first, so the same text from a
        // statement that is not an ALTER still ends the run.
        if (statement.duplicate_column_ignored &&
            result.error().message.find("duplicate column name") != std::string::npos)
            continue;
        return std::unexpected(result.error());
    }
    return {};
}

} // namespace velmora::database

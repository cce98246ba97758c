#include "files/book_document.hpp"

#include "app/result_json.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "common/utc_time.hpp"
#include "common/uuid.hpp"
#include "database/book_rows.hpp"
#include "database/books.hpp"
#include "database/index_marks.hpp"
#include "database/nodes.hpp"
#include "database/records.hpp"
#include "database/research_cards.hpp"
#include "database/savepoint.hpp"
#include "database/story_context.hpp"
#include "database/styles.hpp"
#include "database/tags.hpp"
#include "database/timeline.hpp"
#include "manuscript/html_sanitizer.hpp"
#include "manuscript/node_index.hpp"
#include "rag/vector_store.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <unordered_map>

namespace velmora::files::exporter {

namespace {

// The story bible and research of the book travel beside its tree under keys of their own, which an
// older document does not have: each is optional on import, and always written.
struct BookExport {
    std::string version;
    std::string exported_at;
    database::Book book;
    std::vector<database::Node> nodes;
    std::vector<database::CharacterProfile> character_profiles;
    std::vector<database::SettingProfile> setting_profiles;
    std::vector<database::TimelineEvent> timeline_events;
    std::vector<database::CharacterEventPerspective> perspectives;
    std::vector<database::Tag> tags;
    std::vector<database::NodeTag> node_tags;
    std::vector<database::ProjectStyle> styles;
    std::vector<database::ResearchCard> research_cards;
};

constexpr std::size_t required_keys = 4;
constexpr std::array<std::string_view, 12> document_keys{
    "version",      "exported_at", "book",      "nodes",  "character_profiles", "setting_profiles", "timeline_events",
    "perspectives", "tags",        "node_tags", "styles", "research_cards",
};

Result<BookExport> read_document(std::string_view text) {
    json::Reader reader(text);
    BookExport document;
    auto read_member = [&](std::size_t index) -> Result<void> {
        switch (index) {
        case 0:
            document.version = TRY(json::read_text(reader));
            break;
        case 1:
            document.exported_at = TRY(json::read_text(reader));
            break;
        case 2:
            document.book = TRY(database::read_record<database::Book>(reader));
            break;
        case 3:
            document.nodes = TRY(database::read_record_list<database::Node>(reader));
            break;
        case 4:
            document.character_profiles = TRY(database::read_record_list<database::CharacterProfile>(reader));
            break;
        case 5:
            document.setting_profiles = TRY(database::read_record_list<database::SettingProfile>(reader));
            break;
        case 6:
            document.timeline_events = TRY(database::read_record_list<database::TimelineEvent>(reader));
            break;
        case 7:
            document.perspectives = TRY(database::read_record_list<database::CharacterEventPerspective>(reader));
            break;
        case 8:
            document.tags = TRY(database::read_record_list<database::Tag>(reader));
            break;
        case 9:
            document.node_tags = TRY(database::read_record_list<database::NodeTag>(reader));
            break;
        case 10:
            document.styles = TRY(database::read_record_list<database::ProjectStyle>(reader));
            break;
        default:
            document.research_cards = TRY(database::read_record_list<database::ResearchCard>(reader));
            break;
        }
        return {};
    };
    TRY(database::read_members(reader, "struct BookExport", document_keys, read_member, required_keys));
    TRY(reader.finish());
    return document;
}

// Old ids to the new ones an import gives. A row that names an id the document does not hold (a
// profile of a node that is not in it, a link to a tag that is not) has nothing to belong to and is
// left out, as a parent that is not in the document is.
class IdMap {
public:
    const std::string& renew(const std::string& old_id) { return m_ids[old_id] = new_uuid_v4(); }
    // A new id for an id not met before; false when it was.
    bool add(const std::string& old_id) { return m_ids.emplace(old_id, new_uuid_v4()).second; }
    const std::string* find(const std::string& old_id) const {
        auto found = m_ids.find(old_id);
        return found == m_ids.end() ? nullptr : &found->second;
    }

private:
    std::unordered_map<std::string, std::string> m_ids;
};

// The rows beside the tree, with new ids and the links between them carried over to those ids.
Result<void> insert_bible(database::Connection& conn, BookExport& document, const std::string& book_id,
                          const IdMap& nodes) {
    namespace ops = database::operations;
    for (auto& profile : document.character_profiles) {
        if (const auto* node = nodes.find(profile.node_id)) {
            profile.node_id = *node;
            TRY(ops::insert_character_profile(conn, profile));
        }
    }
    for (auto& profile : document.setting_profiles) {
        if (const auto* node = nodes.find(profile.node_id)) {
            profile.node_id = *node;
            TRY(ops::insert_setting_profile(conn, profile));
        }
    }
    IdMap events;
    for (auto& event : document.timeline_events) {
        event.id = events.renew(event.id);
        event.book_id = book_id;
        TRY(ops::insert_timeline_event(conn, event));
    }
    for (auto& perspective : document.perspectives) {
        const auto* character = nodes.find(perspective.character_id);
        const auto* event = events.find(perspective.event_id);
        if (!character || !event)
            continue;
        perspective.character_id = *character;
        perspective.event_id = *event;
        TRY(ops::insert_perspective(conn, new_uuid_v4(), perspective));
    }
    IdMap tags;
    for (auto& tag : document.tags) {
        tag.id = tags.renew(tag.id);
        tag.book_id = book_id;
        TRY(ops::insert_tag(conn, tag));
    }
    for (auto& link : document.node_tags) {
        const auto* node = nodes.find(link.node_id);
        const auto* tag = tags.find(link.tag_id);
        if (!node || !tag)
            continue;
        TRY(ops::insert_node_tag(conn, database::NodeTag{*node, *tag}));
    }
    for (auto& style : document.styles) {
        style.id = new_uuid_v4();
        style.book_id = book_id;
        TRY(ops::insert_project_style(conn, style));
    }
    for (auto& card : document.research_cards) {
        card.id = new_uuid_v4();
        card.project_id = book_id;
        TRY(ops::insert_research_card(conn, card));
    }
    return {};
}

// Cuts every loop of parent links. Nodes are visited in document order; walking up from each, a link
// that leads back to a node of the walk's own path closes a loop, and is removed.
void cut_parent_loops(std::vector<database::Node>& nodes) {
    std::unordered_map<std::string_view, std::size_t> index_of;
    for (std::size_t i = 0; i < nodes.size(); ++i)
        index_of[nodes[i].id] = i; // ids are unique: a repeated one is refused before
    enum class Mark { Unseen, OnPath, Done };
    std::vector<Mark> marks(nodes.size(), Mark::Unseen);
    std::vector<std::size_t> path;
    for (std::size_t start = 0; start < nodes.size(); ++start) {
        std::size_t current = start;
        while (marks[current] == Mark::Unseen) {
            marks[current] = Mark::OnPath;
            path.push_back(current);
            const auto& parent = nodes[current].parent_id;
            auto found = parent ? index_of.find(*parent) : index_of.end();
            if (found == index_of.end())
                break;
            if (marks[found->second] == Mark::OnPath) {
                nodes[current].parent_id.reset();
                break;
            }
            current = found->second;
        }
        for (auto on_path : path)
            marks[on_path] = Mark::Done;
        path.clear();
    }
}

} // namespace

Result<std::string> export_book_to_json(database::Connection& conn, std::string_view book_id,
                                        std::chrono::system_clock::time_point now) {
    namespace ops = database::operations;
    database::ReplacingInvalidText lenient;
    auto book = TRY(ops::get_book(conn, book_id));
    auto nodes = TRY(ops::get_nodes(conn, book_id));
    std::string out = "{\n  \"version\": \"1.0\",\n  \"exported_at\": ";
    json::write_string(out, utc_text(now, UtcStyle::Rfc3339Grouped));
    out += ",\n  \"book\": ";
    database::write_json_pretty(out, book, 1);
    auto member = [&](std::string_view key, const auto& records) {
        out += ",\n  ";
        json::write_string(out, key);
        out += ": ";
        database::write_json_pretty(out, records, 1);
    };
    member("nodes", nodes);
    member("character_profiles", TRY(ops::get_book_character_profiles(conn, book_id)));
    member("setting_profiles", TRY(ops::get_book_setting_profiles(conn, book_id)));
    member("timeline_events", TRY(ops::get_timeline_events(conn, book_id)));
    member("perspectives", TRY(ops::get_book_perspectives(conn, book_id)));
    member("tags", TRY(ops::get_tags(conn, book_id)));
    member("node_tags", TRY(ops::get_book_node_tags(conn, book_id)));
    member("styles", TRY(ops::get_project_styles(conn, book_id)));
    // Oldest first, so an import stores them in the order they were made.
    auto cards = TRY(ops::get_research_cards(conn, book_id));
    std::reverse(cards.begin(), cards.end());
    member("research_cards", cards);
    out += "\n}";
    return out;
}

Result<std::string> import_book_from_json(database::Connection& conn, std::string_view text) {
    auto document = TRY(read_document(text));

    std::string book_id = new_uuid_v4();
    IdMap new_ids;
    for (const auto& node : document.nodes) {
        // Every kind the program writes, folders of the sample project included; nothing else is stored.
        TRY(database::operations::check_node_type(node.type, database::all_node_types));
        if (!new_ids.add(node.id))
            return fail(ErrorCode::Validation,
                        fmt::format("Invalid book document: the node id \"{}\" appears more than once", node.id));
    }
    for (auto& node : document.nodes) {
        node.id = *new_ids.find(node.id);
        node.book_id = book_id;
        if (node.parent_id) {
            const auto* parent = new_ids.find(*node.parent_id);
            node.parent_id = parent ? std::optional(*parent) : std::nullopt;
        }
        if (node.content)
            node.content = manuscript::sanitize_html(*node.content);
    }
    cut_parent_loops(document.nodes);

    auto transaction = TRY(database::Savepoint::begin(conn));
    document.book.id = book_id;
    TRY(database::operations::insert_book(conn, document.book));
    for (const auto& node : document.nodes) {
        TRY(database::operations::insert_node(conn, node));
        TRY(database::operations::mark_index_pending(conn, node.id));
    }
    TRY(insert_bible(conn, document, book_id, new_ids));
    TRY(transaction.commit());
    return book_id;
}

} // namespace velmora::files::exporter

namespace velmora::files {

namespace {

constexpr std::string_view log_target = log::target<"files::book_document">;

// Builds the index rows of an imported book's nodes with the book held alone, as a snapshot restore
// does. It runs on the task pool, so a long book does not hold the window; what a failure or an exit
// leaves undone, the marks stored with the nodes hand to the next start.
void index_imported_book(app::CommandContext& ctx, std::string book_id) {
    auto build = [&services = ctx.services, book_id = std::move(book_id)] {
        auto book = services.vector_store.book_gate().own(book_id);
        auto repaired = manuscript::repair_book_rows(services, book_id);
        if (!repaired)
            log::error(log_target, "Index rows of imported book {} not built: {}", book_id, repaired.error().message);
        auto cards = [&]() -> Result<std::vector<database::CanonCard>> {
            auto db = TRY(services.db.lock());
            return database::operations::get_canon_research_cards(db.conn(), book_id);
        }();
        if (!cards) {
            log::error(log_target, "Canon cards of imported book {} not read: {}", book_id, cards.error().message);
            return;
        }
        for (const auto& card : *cards) {
            auto added = manuscript::add_canon_card_rows(services, card.id, book_id, card.content);
            if (!added)
                log::error(log_target, "Index rows of research card {} not built: {}", card.id, added.error().message);
        }
    };
    app::run_after_answer(ctx, std::move(build));
}

} // namespace

void register_book_document_commands(app::CommandRegistry& registry) {
    registry.add("export_book_json", [](app::CommandContext& ctx) -> Result<std::string> {
        auto book_id = TRY(ctx.args.text("bookId"));
        auto document = TRY([&]() -> Result<std::string> {
            auto db = TRY(ctx.services.db.lock());
            return exporter::export_book_to_json(db.conn(), book_id, std::chrono::system_clock::now());
        }());
        return app::json_text(document);
    });
    registry.add("import_book_json", [](app::CommandContext& ctx) -> Result<std::string> {
        auto document = TRY(ctx.args.text("jsonData"));
        auto book_id = TRY([&]() -> Result<std::string> {
            auto db = TRY(ctx.services.db.lock());
            return exporter::import_book_from_json(db.conn(), document);
        }());
        index_imported_book(ctx, book_id);
        return app::json_text(book_id);
    });
}

} // namespace velmora::files

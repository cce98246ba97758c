/*
 * Gathers what a prompt needs to know about a book and renders it as text. The build functions
 * read records under the database lock, let it go, and then embed a query and search the vector
 * store for passages near it; the results travel in a ContextData. format_context later turns that
 * into labelled sections and takes the lock once more for the characters' names. Continue writing
 * and the editor chat share one path, while the character and rewrite contexts each gather their
 * own selection.
 */
#include "assistant/context_builder.hpp"

#include "app/services.hpp"
#include "app/shared_db.hpp"
#include "assistant/agent.hpp"
#include "assistant/prompts.hpp"
#include "common/unicode.hpp"
#include "database/books.hpp"
#include "database/nodes.hpp"
#include "database/profiles.hpp"
#include "database/timeline.hpp"
#include "rag/embedding_service.hpp"
#include "rag/vector_store.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace velmora::assistant {

namespace ops = database::operations;

namespace {

// The limit doubles from 5 to 10 when the request goes without the full story text.
constexpr std::size_t passages_with_story_text = 5;
constexpr std::size_t passages_without_story_text = 10;
constexpr std::size_t passages_for_character = 5;
constexpr std::size_t passages_for_rewrite = 3;
// The rewrite searches with the text nearest the selection only.
constexpr std::size_t rewrite_query_bytes = 1000;

// Adds a prefix to a failed lock, giving "DB lock error: poisoned lock: another task failed
// inside". Moving the guard out clears the owner in the one left behind, so only the guard the
// caller holds can mark the lock poisoned.
Result<app::SharedDb::Guard> lock_for_context(app::SharedDb& db) {
    auto guard = db.lock();
    if (!guard)
        return fail(fmt::format("DB lock error: {}", guard.error().message));
    return std::move(*guard);
}

// Takes the list by value so that the matching record can be moved out instead of copied; an
// unknown id gives no book, which the callers accept rather than fail on.
std::optional<database::Book> find_book(std::vector<database::Book> books, std::string_view book_id) {
    for (auto& book : books) {
        if (book.id == book_id)
            return std::move(book);
    }
    return std::nullopt;
}

// Makes one further query for each character node, all on the caller's locked connection. A
// character without a profile is skipped, but a database error ends the whole gathering.
Result<std::vector<database::CharacterProfile>> character_profiles(database::Connection& conn,
                                                                   std::string_view book_id) {
    const auto nodes =
        TRY(ops::get_nodes_by_type(conn, book_id, database::node_type_text(database::NodeType::Character)));
    std::vector<database::CharacterProfile> profiles;
    for (const auto& node : nodes) {
        auto profile = TRY(ops::get_character_profile_texts(conn, node.id));
        if (profile)
            profiles.push_back(std::move(*profile));
    }
    return profiles;
}

// Every chapter and scene before the current node, in order index order (chapters first at equal
// indexes), each under its heading. A node that is neither a chapter nor a scene cuts nothing.
Result<std::string> story_text_before(database::Connection& conn, std::string_view book_id,
                                      const std::optional<database::Node>& current) {
    // The result is an empty text, not an absent one, so format_context still writes the story
    // section for it.
    if (!current)
        return std::string();
    auto parts = TRY(ops::get_nodes_by_type(conn, book_id, database::node_type_text(database::NodeType::Chapter)));
    auto scenes = TRY(ops::get_nodes_by_type(conn, book_id, database::node_type_text(database::NodeType::Scene)));
    parts.insert(parts.end(), std::make_move_iterator(scenes.begin()), std::make_move_iterator(scenes.end()));
    // Chapters were put in before scenes, and only a stable sort keeps that order at equal
    // indexes: a chapter and a scene both at 2 come out chapter first.
    std::ranges::stable_sort(parts, {}, &database::Node::order_index);
    // The current node itself is left out, since its text reaches the prompt separately as the
    // text around the cursor.
    const auto end = std::ranges::find(parts, current->id, &database::Node::id);
    // Adds up the lengths first so that the whole manuscript goes into one allocation. Nodes
    // without content count as zero here and are skipped below, heading included.
    std::size_t size = 0;
    for (auto node = parts.begin(); node != end; ++node)
        size += node->content ? node->content->size() + node->title.size() + prompts::chapter_heading.size() : 0;
    std::string text;
    text.reserve(size);
    for (auto& node : std::ranges::subrange(parts.begin(), end)) {
        if (!node.content)
            continue;
        prompts::fill_into(text, prompts::chapter_heading, {node.title});
        text.append(*node.content);
    }
    return text;
}

// Without a book or a project type the fiction labels apply, in line with the system prompt's own
// fallback.
const prompts::ContextLabels& labels_for(const std::optional<database::Book>& book) {
    const bool non_fiction = book && book->project_type && is_non_fiction(*book->project_type);
    return non_fiction ? prompts::context_labels_non_fiction : prompts::context_labels_fiction;
}

std::vector<std::string> hit_texts(std::vector<rag::SearchResult> hits) {
    std::vector<std::string> texts;
    texts.reserve(hits.size());
    for (auto& hit : hits)
        texts.push_back(std::move(hit.text));
    return texts;
}

// The texts of the passages nearest to the query, nearest first.
Result<std::vector<std::string>> nearest_passages(rag::EmbeddingService& embedder, rag::VectorStore& store,
                                                  std::string_view book_id, std::string_view query, std::size_t limit) {
    // Embedding and searching may be slow, so callers must have released the database guard before
    // they come here.
    const auto vector = TRY(embedder.embed(query));
    return hit_texts(TRY(store.search(book_id, vector, limit)));
}

// The place being written: the node's point of view, tense and notes (the book's constraints where the node
// has none; a present but empty value of the node counts) and the text around the cursor.
void set_writing_place(ContextData& context, const std::optional<database::Node>& node, std::string text_before,
                       std::string text_after) {
    // Needs context.book to be set already. A node without a tense takes the book's tense, and
    // with no book either the field stays absent; the notes have no such fallback.
    const auto& book = context.book;
    context.point_of_view = node && node->point_of_view ? node->point_of_view : book ? book->point_of_view : OptText();
    context.tense = node && node->tense ? node->tense : book ? book->tense : OptText();
    context.chapter_notes = node ? node->chapter_notes : OptText();
    context.text_before = std::move(text_before);
    context.text_after = std::move(text_after);
}

} // namespace

// Returns a view into the given text, so that text must outlive the result. The cut moves forward
// to the next character start, which can make the result shorter than max_bytes but not longer.
std::string_view utf8_tail(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes)
        return text;
    // For the bytes 61 C3 A9 and a limit of 1 the start is 2, a continuation byte, so it moves to
    // 3 and the result is empty rather than half a character.
    std::size_t start = text.size() - max_bytes;
    // Continuation bytes (10xxxxxx) never start a character.
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        ++start;
    return text.substr(start);
}

ContextBuilder::ContextBuilder(const app::Services& services)
    : ContextBuilder(services.db, services.vector_store, services.embedding_service) {}

// Collects the fullest context: book, node, characters, timeline and, when asked for, the story so
// far. An unknown book or node is no error here and leaves its fields absent, whereas a failing
// database read ends the call.
Result<ContextData> ContextBuilder::build_for_continue_writing(std::string_view book_id, std::string_view node_id,
                                                               std::string text_before, std::string text_after,
                                                               OptText previous_context, StoryText story_text) {
    if (unicode::is_blank(book_id))
        return fail(ErrorCode::Validation, "Validation Error: book_id cannot be empty");

    ContextData context;
    std::optional<database::Node> node;
    {
        // One guard covers all the reads, so no other user of the connection can change the
        // records between them. The enclosing block ends it before the search below begins.
        auto guard = TRY(lock_for_context(m_db));
        auto& conn = guard.conn();
        context.book = find_book(TRY(ops::get_books(conn)), book_id);
        node = TRY(ops::get_node(conn, node_id));
        context.characters = TRY(character_profiles(conn, book_id));
        context.timeline = TRY(ops::get_timeline_events(conn, book_id));
        if (story_text == StoryText::Included)
            context.full_story_text = TRY(story_text_before(conn, book_id, node));
    }

    // Must be built before set_writing_place moves text_before away. With neither text the query
    // is a single space, which the blank check turns into no search at all.
    std::string query = previous_context.value_or("");
    query += ' ';
    query += text_before;
    if (!unicode::is_blank(query)) {
        // A failing model or index costs the request its passages, not the request itself.
        const std::size_t limit =
            story_text == StoryText::Included ? passages_with_story_text : passages_without_story_text;
        context.relevant_chunks =
            nearest_passages(m_embedder, m_vector_store, book_id, query, limit).value_or(std::vector<std::string>());
    }
    set_writing_place(context, node, std::move(text_before), std::move(text_after));
    context.previous_context = std::move(previous_context);
    return context;
}

// Differs from continue writing only in omitting the story text, which also raises the passage
// limit to 10.
Result<ContextData> ContextBuilder::build_for_editor(std::string_view book_id, std::string_view node_id,
                                                     std::string text_before, std::string text_after,
                                                     OptText previous_context) {
    return build_for_continue_writing(book_id, node_id, std::move(text_before), std::move(text_after),
                                      std::move(previous_context), StoryText::Omitted);
}

// With a character id the timeline holds that character's events and passages are searched by
// name; without one it holds the whole book's events and there are no passages. The texts around
// the cursor stay absent in both cases.
Result<ContextData> ContextBuilder::build_for_character(std::string_view book_id, const OptText& character_id) {
    ContextData context;
    {
        auto guard = TRY(lock_for_context(m_db));
        auto& conn = guard.conn();
        context.book = find_book(TRY(ops::get_books(conn)), book_id);
        context.characters = TRY(character_profiles(conn, book_id));
        context.timeline = character_id ? TRY(ops::get_character_timeline(conn, *character_id))
                                        : TRY(ops::get_timeline_events(conn, book_id));
    }
    if (!character_id)
        return context;

    // The title is moved out of the node so that it outlasts the guard and the search can run
    // unlocked. A missing node leaves the name absent and skips the search without failing.
    std::optional<std::string> name;
    {
        auto guard = TRY(lock_for_context(m_db));
        auto node = TRY(ops::get_node(guard.conn(), *character_id));
        if (node)
            name = std::move(node->title);
    }
    if (name) {
        // The query is a phrase such as "scenes with Mira", and a failed search leaves the
        // passages empty.
        context.relevant_chunks = nearest_passages(m_embedder, m_vector_store, book_id,
                                                   fmt::format("scenes with {}", *name), passages_for_character)
                                      .value_or(std::vector<std::string>());
    }
    return context;
}

// Reads only the book and the node, so characters, timeline and story text stay empty. Unlike the
// other build functions, it passes a failing embedding or search on as its own error.
Result<ContextData> ContextBuilder::build_for_rewrite(std::string_view book_id, std::string_view node_id,
                                                      std::string text_before, std::string text_after) {
    if (unicode::is_blank(book_id))
        return fail(ErrorCode::Validation, "Validation Error: book_id cannot be empty for context building");

    ContextData context;
    std::optional<database::Node> node;
    {
        auto guard = TRY(lock_for_context(m_db));
        auto& conn = guard.conn();
        context.book = find_book(TRY(ops::get_books(conn)), book_id);
        node = TRY(ops::get_node(conn, node_id));
    }

    // Only the tail is needed, so only the tail is copied: the text before may be a whole chapter.
    std::string query;
    // The extra 1 is the space that joins the two texts. The three branches give the last 1000
    // bytes of the joined text, less any bytes dropped to start on a whole character.
    const std::size_t whole = text_before.size() + 1 + text_after.size();
    if (whole <= rewrite_query_bytes) {
        query = text_before + ' ' + text_after;
    } else if (text_after.size() >= rewrite_query_bytes) {
        query = utf8_tail(text_after, rewrite_query_bytes);
    } else {
        // The branch above guarantees fewer than 1000 bytes after, so the subtraction cannot wrap.
        // With 1500 bytes before and 300 after, 1000 - 1 - 300 leaves the last 699 bytes of the
        // text before; with 999 after, none of it remains.
        query = utf8_tail(text_before, rewrite_query_bytes - 1 - text_after.size());
        query += ' ';
        query += text_after;
    }
    if (!unicode::is_blank(query))
        context.relevant_chunks =
            TRY(nearest_passages(m_embedder, m_vector_store, book_id, query, passages_for_rewrite));
    set_writing_place(context, node, std::move(text_before), std::move(text_after));
    return context;
}

// Writes the sections in a fixed order and leaves out those whose data is absent. The caller must
// not hold a guard of the same SharedDb: its mutex is not recursive, and the character section
// locks it again.
std::string ContextBuilder::format_context(const ContextData& context) {
    using namespace prompts;
    const ContextLabels& labels = labels_for(context.book);
    std::string out;
    // The starting 1024 stands for headings and short lines. The total only guides the
    // reservation, so a wrong guess affects copying and not the output.
    std::size_t estimate = 1024;
    for (const OptText* text : {&context.full_story_text, &context.chapter_notes, &context.previous_context,
                                &context.text_before, &context.text_after})
        estimate += text->has_value() ? (*text)->size() : 0;
    for (const auto& chunk : context.relevant_chunks)
        estimate += chunk.size() + 8;
    // Names are not known yet; a generous allowance per line keeps a long book's context from being copied
    // into a buffer twice its size when the last sections arrive.
    for (const auto& profile : context.characters)
        estimate +=
            160 + (profile.personality ? profile.personality->size() : 0) + (profile.goals ? profile.goals->size() : 0);
    for (const auto& event : context.timeline)
        estimate += 8 + event.title.size() + (event.date ? event.date->size() : 0);
    out.reserve(estimate);

    if (const auto& book = context.book) {
        fill_into(out, context_book_line, {labels.book, book->title});
        if (book->description)
            fill_into(out, context_description_line, {*book->description});
        if (book->genre)
            fill_into(out, context_genre_line, {*book->genre});
        if (book->theme)
            fill_into(out, context_theme_line, {*book->theme});
        out += '\n';
    }

    // Opened and closed even when neither point of view nor tense is known.
    out.append(context_constraints_open);
    if (context.point_of_view)
        fill_into(out, context_point_of_view_line, {*context.point_of_view});
    if (context.tense)
        fill_into(out, context_tense_line, {*context.tense});
    out.append(context_constraints_close);

    // Tests presence only, so a first chapter with nothing before it still gets its empty section.
    if (context.full_story_text) {
        fill_into(out, context_section_open, {labels.full_text});
        out.append(*context.full_story_text);
        fill_into(out, context_section_close, {labels.full_text});
    }

    // Notes have to be visible as well as present, because a blank note would put the preamble in
    // front of nothing.
    if (context.chapter_notes && !unicode::is_blank(*context.chapter_notes)) {
        fill_into(out, context_section_open, {labels.notes});
        out.append(context_notes_preamble);
        out.append(*context.chapter_notes);
        fill_into(out, context_section_close, {labels.notes});
    }

    if (!context.characters.empty()) {
        // The heading is written before the lock is tried. If the lock is poisoned, the entries
        // are missing but the rest of the prompt is still rendered.
        fill_into(out, context_list_heading, {labels.characters});
        // The names are read now, not when gathering: a character deleted meanwhile is left out.
        if (auto guard = m_db.lock()) {
            for (const auto& profile : context.characters) {
                auto node = database::operations::get_node(guard->conn(), profile.node_id);
                // Covers both a failed read and a node that no longer exists; either costs one
                // entry, not the whole prompt.
                if (!node || !*node)
                    continue;
                fill_into(out, context_character_entry, {labels.character, (*node)->title});
                if (profile.personality)
                    fill_into(out, context_personality_line, {*profile.personality});
                if (profile.goals)
                    fill_into(out, context_goals_line, {*profile.goals});
            }
        }
        out += '\n';
    }

    if (!context.timeline.empty()) {
        fill_into(out, context_list_heading, {labels.timeline});
        // Uses the same line templates as character_events, so events read alike in both places.
        for (const auto& event : context.timeline) {
            fill_into(out, event_line, {event.title});
            if (event.date)
                fill_into(out, event_date, {*event.date});
            out += '\n';
        }
        out += '\n';
    }

    if (!context.relevant_chunks.empty()) {
        out.append(context_passages_heading);
        // Passages arrive nearest first and are numbered from 1, so passage 1 is the closest
        // match.
        for (std::size_t index = 0; index < context.relevant_chunks.size(); ++index)
            fill_into(out, context_passage_line, {std::to_string(index + 1), context.relevant_chunks[index]});
        out += '\n';
    }

    // The last three sections follow the story's order: what came before, the text up to the
    // cursor, then the text after it. A present but empty text still gets its opening and closing
    // lines.
    if (context.previous_context) {
        out.append(context_previous_chapter_open);
        out.append(*context.previous_context);
        out.append(context_previous_chapter_close);
    }
    if (context.text_before) {
        out.append(context_story_so_far_open);
        out.append(*context.text_before);
        out.append(context_story_so_far_close);
    }
    if (context.text_after) {
        out.append(context_upcoming_open);
        out.append(*context.text_after);
        out.append(context_upcoming_close);
    }
    return out;
}

} // namespace velmora::assistant

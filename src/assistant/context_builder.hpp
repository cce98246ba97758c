// The story context of one AI request: what the database and the semantic index know around the place the
// author is writing, gathered into one record and rendered into the sectioned text every prompt carries.
//
// Invariants:
//  1. Each gathering operation takes the database lock once for its reads (build_for_character twice) and
//     never holds it while it embeds or searches.
//  2. format_context takes the lock itself when the record has characters (SharedDb is not re-entrant), so
//     nobody may call it while holding the lock.
//  3. An absent optional text and an empty one are different: the renderer leaves a section out only when
//     its field is absent (chapter notes: also when blank).
//  4. Nothing is escaped, trimmed or cut by the renderer: manuscript and model text are data.
#pragma once

#include "common/result.hpp"
#include "database/records.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::app {
class SharedDb;
struct Services;
} // namespace velmora::app

namespace velmora::rag {
class VectorStore;
class EmbeddingService;
} // namespace velmora::rag

namespace velmora::assistant {

using OptText = std::optional<std::string>;

struct ContextData {
    std::optional<database::Book> book;
    std::vector<database::CharacterProfile> characters;
    std::vector<database::TimelineEvent> timeline;
    std::vector<std::string> relevant_chunks;
    OptText point_of_view;
    OptText tense;
    OptText text_before;
    OptText text_after;
    OptText previous_context;
    OptText full_story_text;
    OptText chapter_notes;

    bool operator==(const ContextData&) const = default;
};

// Whether the continue-writing context carries the text of every chapter and scene before the current node
// (the cloud service's larger window takes it; local models get the nearest passages only).
enum class StoryText { Omitted, Included };

class ContextBuilder {
public:
    ContextBuilder(app::SharedDb& db, rag::VectorStore& vector_store, rag::EmbeddingService& embedder)
        : m_db(db), m_vector_store(vector_store), m_embedder(embedder) {}
    explicit ContextBuilder(const app::Services& services);

    // Book, node constraints and notes, character profiles, the book's timeline, the full story text when
    // asked, and the passages nearest to "{previous} {before}" (5 with the story text, else 10).
    // Fails with "Validation Error: book_id cannot be empty" for a blank book id (before any query),
    // "DB lock error: {}" for a poisoned lock, or the database's text. Embedding and search failures only
    // leave the passages empty.
    Result<ContextData> build_for_continue_writing(std::string_view book_id, std::string_view node_id,
                                                   std::string text_before, std::string text_after,
                                                   OptText previous_context, StoryText story_text);

    // build_for_continue_writing without the story text.
    Result<ContextData> build_for_editor(std::string_view book_id, std::string_view node_id, std::string text_before,
                                         std::string text_after, OptText previous_context);

    // Book, character profiles, the character's timeline (or the book's without a character) and the
    // passages nearest to "scenes with {name}". No check of the book id.
    Result<ContextData> build_for_character(std::string_view book_id, const OptText& character_id);

    // The small context of a rewrite: book, node constraints and notes, the text around the selection, and
    // the 3 passages nearest to the last 1000 bytes of "{before} {after}". Fails with "Validation Error:
    // book_id cannot be empty for context building" for a blank book id; unlike the other forms an embedding
    // or search failure fails the build with its text.
    Result<ContextData> build_for_rewrite(std::string_view book_id, std::string_view node_id, std::string text_before,
                                          std::string text_after);

    // The rendered context. Never fails; a poisoned lock only leaves the character entries out.
    std::string format_context(const ContextData& context);

private:
    app::SharedDb& m_db;
    rag::VectorStore& m_vector_store;
    rag::EmbeddingService& m_embedder;
};

// The last `max_bytes` bytes of `text` or fewer, starting on a character boundary.
std::string_view utf8_tail(std::string_view text, std::size_t max_bytes);

} // namespace velmora::assistant

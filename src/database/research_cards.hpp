// A book's research cards: stored research (a title, the question, its text, the source addresses as
// the JSON text the page sent, and a status). Texts are stored as received; any status is accepted,
// and "canon" (exactly) marks a card whose text the semantic index holds under the card's id.
//
// The operations word their failures themselves, as the card commands report them: a fixed prefix for
// the step that failed, then SQLite's text.
#pragma once

#include "database/connection.hpp"
#include "database/records.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::database {

struct ResearchCard {
    std::string id;
    std::string project_id;
    std::string title;
    std::string query;
    std::string content;
    std::string source_urls; // "[]" when the column holds NULL
    std::string status;
    std::string created_at;
    std::string updated_at;

    static constexpr const char* record_name = "struct ResearchCard";
    static constexpr auto fields = std::tuple{
        Field{"id", &ResearchCard::id},
        Field{"project_id", &ResearchCard::project_id},
        Field{"title", &ResearchCard::title},
        Field{"query", &ResearchCard::query},
        Field{"content", &ResearchCard::content},
        Field{"source_urls", &ResearchCard::source_urls},
        Field{"status", &ResearchCard::status},
        Field{"created_at", &ResearchCard::created_at},
        Field{"updated_at", &ResearchCard::updated_at},
    };
    bool operator==(const ResearchCard&) const = default;
};

inline constexpr std::string_view canon_status = "canon";

// A card the author marked canon: its id and stored content.
struct CanonCard {
    std::string id;
    std::string content;
};

// What a change of status reads of the card first.
struct CardState {
    std::string status;
    std::string content;
    std::string project_id;
};

} // namespace velmora::database

namespace velmora::database::operations {

// The book's cards, newest first (cards of the same second: the later-made first). Fails with "Failed to
// prepare statement: {}", "Failed to query research cards: {}" or "Failed to parse card: {}" (a column
// other than source_urls that does not hold text).
Result<std::vector<ResearchCard>> get_research_cards(Connection& conn, std::string_view book_id);

// A new card with status "draft"; answers its id. "Failed to create research card: {}" (for instance the
// foreign-key failure for a book id that names no book).
Result<std::string> create_research_card(Connection& conn, std::string_view book_id, std::string_view title,
                                         std::string_view query, std::string_view content,
                                         std::string_view source_urls);

// Sets title, content and the change time. An id that names no card changes nothing and succeeds.
// "Failed to update research card: {}".
Result<void> update_research_card(Connection& conn, std::string_view card_id, std::string_view title,
                                  std::string_view content);

// Deletes the card; answers the status it had, none when no card has that id.
// "Failed to delete research card: {}".
Result<std::optional<std::string>> delete_research_card(Connection& conn, std::string_view card_id);

// The status, content and book of a card. "Failed to query card: {}" when the statement cannot be
// prepared, "Card not found: {}" when there is no such card ("Query returned no rows") or its row does
// not read.
Result<CardState> get_research_card_state(Connection& conn, std::string_view card_id);

// Stores the status and the change time; answers whether the card exists. "Failed to update status: {}".
Result<bool> update_research_card_status(Connection& conn, std::string_view card_id, std::string_view status);

// Whether the card exists and is canon now.
Result<bool> is_canon_research_card(Connection& conn, std::string_view card_id);

// The book's canon cards, oldest first (same second: in order of insertion).
Result<std::vector<CanonCard>> get_canon_research_cards(Connection& conn, std::string_view book_id);

} // namespace velmora::database::operations

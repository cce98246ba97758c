// A book's research cards, as far as the index reads them.
#pragma once

#include "database/connection.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace velmora::database {

// A card the author marked canon: its id and stored content.
struct CanonCard {
    std::string id;
    std::string content;
};

} // namespace velmora::database

namespace velmora::database::operations {

// The book's canon cards, oldest first (same second: in order of insertion).
Result<std::vector<CanonCard>> get_canon_research_cards(Connection& conn, std::string_view book_id);

} // namespace velmora::database::operations

// The texts around the image commands: what the database knows of a character or a book, put into the
// prompt the image service draws from; the book's metadata that the model turns into a cover prompt; and
// the small record stored beside a generated image.
#pragma once

#include "database/records.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmora::assistant {

// "Character Appearance: {}. Personality: {}." with absent fields empty; the empty text without a profile.
std::string portrait_description(const std::optional<database::CharacterProfile>& profile);
// "Title: {}. Genre: {}. Theme: {}. Description: {}." with the description's first 200 characters.
std::string book_description(const database::Book& book);

// The author's prompt, the description and the style joined as they are, then the fixed quality phrase.
std::string portrait_image_prompt(std::string_view prompt, std::string_view description, std::string_view style);
std::string cover_image_prompt(std::string_view prompt, std::string_view description, std::string_view style);

// Title, genre, theme and the whole description, one per line: what the cover prompt is made from.
std::string cover_metadata(const database::Book& book);

// {"prompt":…,"style_preset":…}, compact: the author's own prompt (not the assembled one) and the style.
std::string image_metadata_json(std::string_view prompt, std::string_view style);

} // namespace velmora::assistant

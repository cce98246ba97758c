/*
 * Turns character and book records into prompt text by filling templates, and builds the JSON kept
 * beside an image. A description is made first and then handed as plain text to the matching image
 * prompt function, which adds the author's prompt and style. Each value list must follow its
 * template's slot order, since fill matches by position alone.
 */
#include "assistant/image_prompts.hpp"

#include "assistant/prompts.hpp"
#include "common/json.hpp"
#include "common/unicode.hpp"

namespace velmora::assistant {

namespace {

// Only this much of a book's description goes into a cover image prompt, counted in characters.
constexpr std::size_t cover_description_characters = 200;

// The view points into the record's own text, so the record must outlive it; here each view is
// used up within one fill call.
std::string_view text_or_empty(const database::OptText& text) {
    return text ? std::string_view(*text) : std::string_view();
}

} // namespace

std::string portrait_description(const std::optional<database::CharacterProfile>& profile) {
    if (!profile)
        return {};
    // A profile with both texts absent still yields the labels with nothing after them, unlike a
    // missing profile.
    return prompts::fill(prompts::portrait_description,
                         {text_or_empty(profile->appearance), text_or_empty(profile->personality)});
}

std::string book_description(const database::Book& book) {
    return prompts::fill(prompts::book_description,
                         {book.title, text_or_empty(book.genre), text_or_empty(book.theme),
                          unicode::first_characters(text_or_empty(book.description), cover_description_characters)});
}

std::string portrait_image_prompt(std::string_view prompt, std::string_view description, std::string_view style) {
    return prompts::fill(prompts::portrait_image_prompt, {prompt, description, style});
}

std::string cover_image_prompt(std::string_view prompt, std::string_view description, std::string_view style) {
    return prompts::fill(prompts::cover_image_prompt, {prompt, description, style});
}

std::string cover_metadata(const database::Book& book) {
    return prompts::fill(prompts::cover_metadata, {book.title, text_or_empty(book.genre), text_or_empty(book.theme),
                                                   text_or_empty(book.description)});
}

std::string image_metadata_json(std::string_view prompt, std::string_view style) {
    json::ordered metadata;
    metadata["prompt"] = std::string(prompt);
    metadata["style_preset"] = std::string(style);
    return json::compact(metadata);
}

} // namespace velmora::assistant

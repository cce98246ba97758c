// Pictures for the author: a character's portrait and a book's cover drawn by the cloud image service and
// stored in the database, and the two model helpers around them (a cover prompt from the book's details,
// a style prompt guessed from an image). The database lock is taken for a read or a store alone, never
// while the model, the image service or the download works; a failure before the store leaves the stored
// portrait or cover as it was.
#include "assistant/commands.hpp"

#include "assistant/active_provider.hpp"
#include "assistant/agent.hpp"
#include "assistant/context_builder.hpp"
#include "assistant/image_download.hpp"
#include "assistant/image_prompts.hpp"
#include "assistant/prompts.hpp"

#include "app/result_json.hpp"
#include "cloud/api_client.hpp"
#include "common/log.hpp"
#include "common/unicode.hpp"
#include "database/books.hpp"
#include "database/covers.hpp"
#include "database/profiles.hpp"
#include "manuscript/command_support.hpp"

namespace velmora::assistant {

namespace ops = database::operations;
using app::CommandContext;
using manuscript::with_db;
using providers::CloudEndpoint;

namespace {

constexpr auto log_target = log::target<"commands">;

struct ImageArgs {
    std::string id;
    std::string prompt;
    std::string style;
};

Result<ImageArgs> read_image_args(const app::Args& args, std::string_view id_key) {
    ImageArgs out;
    out.id = TRY(args.text(id_key));
    out.prompt = TRY(args.text("prompt"));
    out.style = TRY(args.text("style"));
    return out;
}

// Asks the image service, downloads what it drew, and hands the bytes with their metadata to `store`,
// which runs under the database lock; the answer is the image's address.
template<class Store>
Result<std::string> draw_and_store(const app::Services& services, std::string_view image_prompt, const ImageArgs& args,
                                   Store store) {
    auto url = TRY(services.api.generate_image_fal(image_prompt, *services.auth));
    if (url.empty())
        return fail("Failed to allow image generation");
    database::OptBytes bytes = TRY(download_image(url, services.outside_reach()));
    auto metadata = image_metadata_json(args.prompt, args.style);
    TRY(with_db(services, [&](database::Connection& conn) { return store(conn, std::move(bytes), metadata); }));
    return app::json_text(url);
}

Result<std::string> generate_character_image(CommandContext& ctx) {
    auto args = TRY(read_image_args(ctx.args, "nodeId"));
    // The portrait's bytes are not needed for the description: only the texts are read.
    auto profile =
        TRY(with_db(ctx.services, [&](auto& conn) { return ops::get_character_profile_texts(conn, args.id); }));
    auto image_prompt = portrait_image_prompt(args.prompt, portrait_description(profile), args.style);
    log::info(log_target, "Generating character image");
    return draw_and_store(ctx.services, image_prompt, args,
                          [&](database::Connection& conn, database::OptBytes bytes, std::string metadata) {
                              // Only the image and its metadata are given: the profile's texts keep their values.
                              database::CharacterProfile changes{.node_id = args.id};
                              changes.image_data = std::move(bytes);
                              changes.image_metadata = std::move(metadata);
                              return ops::update_character_profile(conn, changes);
                          });
}

Result<std::string> generate_book_cover(CommandContext& ctx) {
    auto args = TRY(read_image_args(ctx.args, "bookId"));
    auto book = TRY(with_db(ctx.services, [&](auto& conn) { return ops::get_book(conn, args.id); }));
    auto image_prompt = cover_image_prompt(args.prompt, book_description(book), args.style);
    log::info(log_target, "Generating book cover");
    return draw_and_store(ctx.services, image_prompt, args,
                          [&](database::Connection& conn, database::OptBytes bytes, std::string metadata) {
                              return ops::update_book_cover(conn, args.id, bytes, metadata);
                          });
}

Result<std::string> ai_suggest_cover_prompt(CommandContext& ctx) {
    auto book_id = TRY(ctx.args.text("bookId"));
    auto& services = ctx.services;
    auto book = TRY(with_db(services, [&](auto& conn) { return ops::get_book(conn, book_id); }));
    auto request = cover_metadata(book);
    auto active = TRY(active_provider(services, CloudEndpoint::Knowledge));
    log::info(log_target, "Generating improved cover prompt for book: {}", book_id);

    ContextBuilder builder(services);
    ContextData context;
    context.book = std::move(book);
    Agent agent{active.provider, AgentKind::CoverDesigner};
    auto reply = TRY(agent.generate(builder, context, request));
    return app::json_text(unicode::trim_white_space(reply));
}

Result<std::string> ai_guess_style_from_image(CommandContext& ctx) {
    // The book is named by the page but not read: the style comes from the image alone.
    TRY(ctx.args.text("bookId"));
    auto image = TRY(ctx.args.optional_text("imageData"));
    auto& services = ctx.services;
    auto active = TRY(active_provider(services, CloudEndpoint::Chat));
    // An empty text is no image either: there is nothing a model could look at.
    if (!image || image->empty())
        return fail(ErrorCode::Validation, "No image data provided for style guessing");

    ContextBuilder builder(services);
    Agent agent{active.provider, AgentKind::StyleAnalyst};
    std::vector<std::string> images;
    images.push_back(std::move(*image));
    auto reply = TRY(agent.generate(builder, ContextData{}, prompts::style_instruction, std::move(images)));
    return app::json_text(unicode::trim_white_space(reply));
}

} // namespace

void register_image_commands(app::CommandRegistry& registry) {
    registry.add("generate_character_image", generate_character_image);
    registry.add("generate_book_cover", generate_book_cover);
    registry.add("ai_suggest_cover_prompt", ai_suggest_cover_prompt);
    registry.add("ai_guess_style_from_image", ai_guess_style_from_image);
}

} // namespace velmora::assistant

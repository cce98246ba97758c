// Books and their covers.
#include "manuscript/command_support.hpp"
#include "manuscript/commands.hpp"

#include "database/books.hpp"
#include "database/covers.hpp"
#include "rag/vector_store.hpp"

namespace velmora::manuscript {

namespace ops = database::operations;
using app::CommandContext;

namespace {

// The cover is shown from memory as a whole; anything larger is refused before it reaches the database.
constexpr std::size_t max_cover_bytes = 10 * 1024 * 1024;

Result<std::string> create_book(CommandContext& ctx) {
    auto title = TRY(ctx.args.text("title"));
    auto author = TRY(ctx.args.optional_text("author"));
    auto project_type = TRY(ctx.args.optional_text("projectType"));
    auto id = TRY(with_db(ctx, [&](auto& conn) { return ops::create_book(conn, title, author, project_type); }));
    return app::json_text(id);
}

Result<std::string> get_books(CommandContext& ctx) {
    auto books = TRY(with_db(ctx, [](auto& conn) { return ops::get_books(conn); }));
    return app::json_record(books);
}

Result<std::string> update_book_metadata(CommandContext& ctx) {
    auto book_id = TRY(ctx.args.text("bookId"));
    database::Book metadata;
    metadata.title = TRY(ctx.args.text("title"));
    metadata.author = TRY(ctx.args.optional_text("author"));
    metadata.description = TRY(ctx.args.optional_text("description"));
    metadata.elevator_pitch = TRY(ctx.args.optional_text("elevatorPitch"));
    metadata.genre = TRY(ctx.args.optional_text("genre"));
    metadata.theme = TRY(ctx.args.optional_text("theme"));
    metadata.project_type = TRY(ctx.args.optional_text("projectType"));
    metadata.language = TRY(ctx.args.optional_text("language"));
    metadata.point_of_view = TRY(ctx.args.optional_text("pointOfView"));
    metadata.tense = TRY(ctx.args.optional_text("tense"));
    TRY(with_db(ctx, [&](auto& conn) { return ops::update_book_metadata(conn, book_id, metadata); }));
    return app::json_null();
}

Result<std::string> upload_book_cover(CommandContext& ctx) {
    auto book_id = TRY(ctx.args.text("bookId"));
    auto image = TRY(ctx.args.bytes("imageData"));
    if (image.size() > max_cover_bytes)
        return fail(ErrorCode::Validation, "Image too large. Max size is 10MB.");
    TRY(with_db(ctx, [&](auto& conn) {
        return ops::update_book_cover(conn, book_id, database::OptBytes(std::move(image)), std::nullopt);
    }));
    return app::json_null();
}

// Holds the book alone in the book gate, so no save of it can add rows once they are deleted. The
// database goes first: a crash before the rows are deleted leaves rows of a book that is gone, which
// the sweep at the next start deletes, rather than a book whose index is silently empty.
Result<std::string> delete_book(CommandContext& ctx) {
    auto book_id = TRY(ctx.args.text("bookId"));
    auto& services = ctx.services;
    TRY(rag::VectorStore::check_book_id(book_id));
    auto book = services.vector_store.book_gate().own(book_id);
    TRY(with_db(ctx, [&](auto& conn) { return ops::delete_book(conn, book_id); }));
    TRY(services.vector_store.delete_by_book_id(book_id));
    return app::json_null();
}

} // namespace

void register_book_commands(app::CommandRegistry& registry) {
    registry.add("create_book", create_book);
    registry.add("get_books", get_books);
    registry.add("update_book_metadata", update_book_metadata);
    registry.add("get_book_cover", read_by_key("bookId", ops::get_book_cover));
    registry.add("upload_book_cover", upload_book_cover);
    registry.add("delete_book", delete_book);
}

} // namespace velmora::manuscript

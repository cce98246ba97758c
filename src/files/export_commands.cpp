/*
 * Turns an exporter, a plain function from a database connection and a book id to the bytes of a
 * document, into a command that builds the whole document in memory and hands it to
 * write_file_atomic.
 */
#include "files/export_commands.hpp"

#include "app/result_json.hpp"
#include "files/docx_export.hpp"
#include "files/epub_export.hpp"
#include "files/file_commands.hpp"
#include "files/pdf_export.hpp"

namespace velmora::files {

namespace {

using Exporter = Result<std::string> (*)(database::Connection&, std::string_view);

app::CommandBody export_command(Exporter produce) {
    return [produce](app::CommandContext& ctx) -> Result<std::string> {
        // Both arguments are read before the lock is taken, so a bad request fails without waiting
        // for the database.
        auto book_id = TRY(ctx.args.text("bookId"));
        auto path = TRY(ctx.args.text("path"));
        auto db = TRY(ctx.services.db.lock());
        auto bytes = TRY(produce(db.conn(), book_id));
        TRY(write_file_atomic(path, bytes));
        return app::json_null();
    };
}

// Brings export_to_pdf, which also takes a font source, to the two-argument shape of Exporter.
Result<std::string> pdf_with_system_fonts(database::Connection& conn, std::string_view book_id) {
    return exporter::export_to_pdf(conn, book_id, FontSource::system());
}

} // namespace

void register_export_commands(app::CommandRegistry& registry) {
    registry.add("export_book_pdf", export_command(pdf_with_system_fonts));
    registry.add("export_book_epub", export_command(exporter::export_to_epub));
    registry.add("export_book_docx", export_command(exporter::export_to_docx));
}

} // namespace velmora::files

// export_book_pdf, export_book_epub and export_book_docx: each builds its document from the book under
// the database lock and keeps the lock until the file is written, so the file shows the book as it
// stood at one moment. The file is replaced atomically: a failed export or write leaves any earlier
// file at that path whole.
#pragma once

#include "app/command.hpp"

namespace velmora::files {

void register_export_commands(app::CommandRegistry& registry);

} // namespace velmora::files

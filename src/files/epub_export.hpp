// The book as an EPUB 2.0 file: one XHTML document per chapter in the compiled order, each with the
// fixed inline style block, the chapter title as its heading and the chapter's HTML as its body, listed
// in the spine and in both tables of contents. The package is built in memory and only then written, so
// a failure leaves no partial file.
#pragma once

#include "common/result.hpp"
#include "database/connection.hpp"
#include "database/records.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace velmora::files::exporter {

// The style block every chapter document carries in its head.
extern const std::string_view epub_chapter_style;

// The bytes of the EPUB of this book and its chapters (already in order); uuid: the package's
// identifier, without the "urn:uuid:" prefix.
Result<std::string> build_epub(const database::Book& book, const std::vector<database::Node>& chapters,
                               std::string_view uuid);

// One chapter document: the style block, the escaped title as <title> and <h1>, the content as XHTML.
std::string epub_chapter_document(std::string_view title, std::string_view content_html);

// Compiles the book (under the caller's database lock) and builds its EPUB with a new identifier.
Result<std::string> export_to_epub(database::Connection& conn, std::string_view book_id);

} // namespace velmora::files::exporter

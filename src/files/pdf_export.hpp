// The book as a PDF: A4 pages with 10 mm margins, a title page, then each chapter from a new page with
// a centred bold heading and its plain-text lines as left-aligned paragraphs. Text is laid out by Pango
// (word wrapping, shaping, fallback for characters the family lacks) and drawn on a Cairo PDF surface,
// which embeds the fonts it uses. Built in memory, so a failure leaves no partial file.
#pragma once

#include "common/result.hpp"
#include "database/connection.hpp"
#include "database/records.hpp"
#include "files/font_source.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace velmora::files::exporter {

// The bytes of the PDF of this book and its chapters (already in order), in the first family of the
// candidates that the font source holds with all four faces.
Result<std::string> build_pdf(const database::Book& book, const std::vector<database::Node>& chapters,
                              const FontSource& fonts);

// Compiles the book (under the caller's database lock) and builds its PDF.
Result<std::string> export_to_pdf(database::Connection& conn, std::string_view book_id,
                                  const FontSource& fonts = FontSource::system());

} // namespace velmora::files::exporter

// The book as a DOCX (Office Open XML) document: a title page, then each chapter on a new page with a
// bold heading and its plain-text lines as indented paragraphs. Every format is set directly on the
// paragraphs and runs; the package's own parts (styles, settings, font table, properties) are our
// fixed defaults. Built in memory, so a failure leaves no partial file.
#pragma once

#include "common/result.hpp"
#include "database/connection.hpp"
#include "database/records.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace velmora::files::exporter {

// The bytes of the DOCX of this book and its chapters (already in order).
Result<std::string> build_docx(const database::Book& book, const std::vector<database::Node>& chapters);

// Compiles the book (under the caller's database lock) and builds its DOCX.
Result<std::string> export_to_docx(database::Connection& conn, std::string_view book_id);

} // namespace velmora::files::exporter

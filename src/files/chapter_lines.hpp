// The body lines of a chapter for the PDF and DOCX exports: its plain text cut at every line feed,
// each piece trimmed of white space, empty pieces left out.
#pragma once

#include "common/result.hpp"

#include <optional>
#include <string>
#include <vector>

namespace velmora::files::exporter {

// No content gives no lines.
std::vector<std::string> chapter_lines(const std::optional<std::string>& content_html);

} // namespace velmora::files::exporter

#include "files/manuscript_parsing.hpp"

#include "common/unicode.hpp"

#include <filesystem>

namespace velmora::files {

bool starts_like_chapter(std::string_view trimmed_text) {
    // Lower-casing a prefix of 7 characters is enough: "chapter" has no character whose lower case
    // comes from more than one upper-case character.
    std::size_t end = 0;
    for (int taken = 0; taken < 7 && end < trimmed_text.size(); ++taken)
        end += unicode::decode_at(trimmed_text, end).length;
    return unicode::to_lower(trimmed_text.substr(0, end)).starts_with("chapter");
}

Result<void> check_chapter_count(std::size_t count) {
    static_assert(max_import_chapters == 10000, "the message names the limit");
    if (count > max_import_chapters)
        return fail(ErrorCode::Validation, "The manuscript holds more than 10,000 chapters; nothing was imported");
    return {};
}

Result<ParsedManuscript> parse_manuscript_file(const std::string& path) {
    // The text after the last "." of the last component; a name whose only "." leads has none.
    std::string_view name = path;
    if (auto slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    std::string_view extension;
    if (auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0)
        extension = name.substr(dot + 1);
    if (!unicode::is_valid_utf8(extension))
        extension = {};
    auto lowered = unicode::to_lower(extension);
    if (lowered == "docx")
        return ParsedManuscript{ManuscriptFormat::Docx, TRY(importer::parse_docx(path))};
    if (lowered == "epub")
        return ParsedManuscript{ManuscriptFormat::Epub, TRY(importer::parse_epub(path))};
    return fail(ErrorCode::Validation, "Unsupported file format");
}

} // namespace velmora::files

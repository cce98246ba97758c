// The language of a book as a BCP 47 tag, for formats that declare it (the EPUB's dc:language).
// The book's language is free text: the author types a name ("German", "Deutsch") or picks one of the
// suggested English names, and some type a tag ("de", "pt-BR").
#pragma once

#include <optional>
#include <string>

namespace velmora::files::exporter {

// The tag the language names, in any letter case and with white space around it: the English or own
// name of one of the interface's languages (English, Spanish, French, German, Japanese, Portuguese
// with Brazilian Portuguese) or of another language the book details suggest (Italian, Chinese,
// Korean, Russian); or a well-formed tag (language, optional script and region, "_" read as "-"),
// given back in its usual letter case ("pt-br" as "pt-BR"). Anything else, and no language, gives "en".
std::string language_tag(const std::optional<std::string>& language);

} // namespace velmora::files::exporter

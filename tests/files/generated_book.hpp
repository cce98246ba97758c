// A generated book for the export tests and benchmarks: chapters of editor-like HTML (paragraphs with
// emphasis, entities and line breaks, a heading, a list and a quote), every tenth chapter opening a
// section that holds the next chapters, and a scene under each chapter that no export may show.
#pragma once

#include "database/books.hpp"
#include "database/nodes.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::testing {

// What a test can compare an export with. Titles stand in creation order; words counts the chapter
// bodies, with their headings and lists, but not titles, sections or scenes.
struct GeneratedBook {
    std::string id;
    std::vector<std::string> chapter_titles;
    std::size_t words = 0;
};

// Deterministic words from a fixed vocabulary.
class WordSource {
public:
    std::string next() {
        static const char* const vocabulary[] = {"lantern", "river",  "quiet",   "harbour", "ember",   "stone",
                                                 "whisper", "north",  "orchard", "glass",   "thread",  "winter",
                                                 "signal",  "copper", "meadow",  "tide",    "archive", "feather"};
        // A linear congruential step; the unsigned product wraps by definition. The low bits of
        // such a generator repeat quickly, so the word is picked from the upper 31.
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return vocabulary[(m_state >> 33) % (sizeof(vocabulary) / sizeof(vocabulary[0]))];
    }

private:
    // The fixed start makes each new source repeat the same sequence.
    std::uint64_t m_state = 42;
};

// About `words` words of chapter HTML; answers how many it wrote.
inline std::string generated_chapter_html(WordSource& source, std::size_t words, std::size_t& written) {
    std::string html;
    written = 0;
    std::size_t paragraph = 0;
    // Zero words gives an empty string. A heading or list adds two words at once, so the total can
    // pass the request by one: for 481 words, eight paragraphs give 480 and the heading that
    // follows makes 482.
    while (written < words) {
        ++paragraph;
        // The counter includes headings and lists, so the block kinds keep their rhythm. Headings
        // are tested first: block 117, divisible by both 9 and 13, is a heading.
        if (paragraph % 9 == 0) {
            html += "<h2>" + source.next() + " " + source.next() + "</h2>";
            written += 2;
            continue;
        }
        if (paragraph % 13 == 0) {
            html += "<ul><li>" + source.next() + "</li><li>" + source.next() + "</li></ul>";
            written += 2;
            continue;
        }
        std::string text;
        // The second condition cuts the last paragraph short when the words run out.
        for (int w = 0; w < 60 && written < words; ++w, ++written) {
            if (w)
                text += w % 17 == 0 ? "<br>" : " ";
            if (w % 11 == 5)
                text += "<em>" + source.next() + "</em>";
            else if (w % 23 == 7)
                text += "<strong>" + source.next() + "</strong> &amp;";
            else
                text += source.next();
        }
        html += paragraph % 7 == 0 ? "<blockquote><p>" + text + "</p></blockquote>" : "<p>" + text + "</p>";
    }
    return html;
}

inline GeneratedBook insert_generated_book(database::Connection& conn, std::size_t chapters, std::size_t words) {
    namespace ops = database::operations;
    GeneratedBook book;
    book.id = ops::create_book(conn, "Generated Book", std::string("A. Writer"), std::nullopt).value();
    WordSource source;
    database::OptText section;
    for (std::size_t i = 0; i < chapters; ++i) {
        // The section stays set until the next one opens: chapters 1 to 10 sit directly under the
        // book, 11 to 20 under Part 1.
        if (i % 10 == 0 && i > 0)
            section = ops::create_node(conn, book.id, std::nullopt, "section", "Part " + std::to_string(i / 10),
                                       static_cast<std::int32_t>(i), std::nullopt, std::nullopt, std::nullopt)
                          .value();
        std::size_t written = 0;
        auto html = generated_chapter_html(source, words / chapters, written);
        // The division drops the remainder and a chapter may run over, so the words really written
        // are summed: 1000 words in 3 chapters asks for 333 each.
        book.words += written;
        auto title = "Chapter " + std::to_string(i + 1) + ": The " + source.next();
        auto chapter = ops::create_node(conn, book.id, section, "chapter", title, static_cast<std::int32_t>(i),
                                        std::nullopt, std::nullopt, html)
                           .value();
        (void)ops::create_node(conn, book.id, chapter, "scene", "Hidden scene " + std::to_string(i), 0, std::nullopt,
                               std::nullopt, std::string("<p>scene text never exported</p>"))
            .value();
        book.chapter_titles.push_back(title);
    }
    return book;
}

} // namespace velmora::testing

#include "database/nodes.hpp"
#include "files/manuscript_import.hpp"
#include "files/zip_fixture.hpp"
#include "manuscript/fixture.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

using namespace velmora;
using files::Chapter;
using files::importer::plain_text_to_html;
using files::importer::split_text_into_chapters;
namespace fs = std::filesystem;

namespace {

using Chapters = std::vector<Chapter>;

TEST(SplitText, ChaptersFromMarkersAndChapterLines) {
    struct Case {
        const char* name;
        std::string text;
        Chapters expected;
    } cases[] = {
        {"no_marker", "a\nb", {{"Chapter 1", "<p>a<br>b</p>"}}},
        {"blank_lines_only", "\n \n\t\n", {}},
        {"markers_only", "[[CHAPTER: A ]]\n[[CHAPTER:]]\n", {}},
        {"escaped_and_paragraphs",
         "Chapter One\na & <b>\nsecond\n\nlast\n",
         {{"Chapter One", "<p>a &amp; &lt;b&gt;<br>second</p><p>last</p>"}}},
        {"title_without_text_dropped", "Chapter 1\nCHAPTER 2\nx", {{"CHAPTER 2", "<p>x</p>"}}},
        {"marker_trimmed_and_empty",
         "[[CHAPTER:  Inner  ]]\nx\n  [[CHAPTER:]]  \ny",
         {{"Inner", "<p>x</p>"}, {"", "<p>y</p>"}}},
        {"marker_before_chapter_test", "[[CHAPTER:Chapter Two]]\nx", {{"Chapter Two", "<p>x</p>"}}},
        {"lower_case_marker_is_text", "[[chapter:x]]\ny", {{"Chapter 1", "<p>[[chapter:x]]<br>y</p>"}}},
        {"carriage_returns", "a\r\nb\r\n\r\nc\r\n", {{"Chapter 1", "<p>a\r<br>b</p><p>c</p>"}}},
        {"words_starting_with_chapter",
         "intro\n  Chapterhouse Dune  \nx",
         {{"Chapter 1", "<p>intro</p>"}, {"Chapterhouse Dune", "<p>x</p>"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split_text_into_chapters(c.text), c.expected);
    }
    EXPECT_EQ(plain_text_to_html("\n\n\n a \n\n\n\nb\"'"), "<p>a</p><p>b\"'</p>");
    EXPECT_EQ(plain_text_to_html(" \n \u00a0"), "");
}

class ManuscriptImport : public velmora::testing::ManuscriptTest {
protected:
    void SetUp() override {
        ManuscriptTest::SetUp();
        files::register_manuscript_import_commands(*registry, std::make_shared<manuscript::NodeWriteGate>());
    }

    std::vector<database::Node> chapters_of(const std::string& book) {
        return with_conn([&](database::Connection& conn) {
            return database::operations::get_nodes_by_type(conn, book, "chapter")
                .value_or(std::vector<database::Node>{});
        });
    }
    std::int64_t count(const std::string& sql) {
        return with_conn([&](database::Connection& conn) {
            return conn.query_one<std::int64_t>(sql, [](const database::Row& row) { return row.i64(0); }).value_or(-1);
        });
    }
    std::string file(const std::string& name) { return (dir / name).string(); }
};

TEST_F(ManuscriptImport, TextChaptersAreCreatedAfterExistingOnesAndIndexed) {
    auto book = new_book();
    auto existing = new_node(book, "chapter", "Existing", 0);
    std::string long_text;
    while (long_text.size() < 4500)
        long_text += "The lighthouse keeper counted ships. ";
    auto text = "Chapter One\n<script>x</script> & more\n\n[[CHAPTER:Two]]\n" + long_text + "\n[[CHAPTER:Blank]]\n";
    EXPECT_EQ(ok("import_manuscript_from_text", {{"bookId", book}, {"text", text}}), 2);

    auto chapters = chapters_of(book);
    ASSERT_EQ(chapters.size(), 3u);
    EXPECT_EQ(chapters[0].id, existing);
    EXPECT_EQ(chapters[1].title, "Chapter One");
    EXPECT_EQ(chapters[1].order_index, 1);
    EXPECT_EQ(chapters[1].content, "<p>&lt;script&gt;x&lt;/script&gt; &amp; more</p>");
    EXPECT_EQ(chapters[1].word_count, 3);
    EXPECT_EQ(chapters[2].title, "Two");
    EXPECT_EQ(chapters[2].order_index, 2);
    EXPECT_EQ(chapters[2].status, "draft");
    EXPECT_EQ(chapters[2].word_count, database::operations::count_words(chapters[2].content.value_or("")));

    // One embedding request per chapter; the long one in three chunks numbered from 0.
    EXPECT_EQ(embedder->requests(), 2);
    auto rows = rows_of(chapters[2].id);
    ASSERT_EQ(rows.size(), 3u);
    for (std::int32_t index = 0; index < 3; ++index) {
        EXPECT_EQ(rows[static_cast<std::size_t>(index)].chunk_index, index);
        EXPECT_EQ(rows[static_cast<std::size_t>(index)].book_id, book);
    }
    EXPECT_EQ(rows_of(chapters[1].id).size(), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM index_pending"), 0);
}

TEST_F(ManuscriptImport, FailuresCreateNothingOrKeepTheMarkForTheNextStart) {
    // Nothing to create is an error that says why, even for a book that does not exist.
    EXPECT_EQ(error("import_manuscript_from_text", {{"bookId", "no-such-book"}, {"text", "\n\n[[CHAPTER:x]]\n"}}),
              "No chapter found: the text holds nothing but blank lines and chapter titles");
    // The second insert cannot fail alone: the foreign key refuses the first, and nothing stays.
    EXPECT_EQ(error("import_manuscript_from_text", {{"bookId", "no-such-book"}, {"text", "a\nChapter 2\nb"}}),
              "FOREIGN KEY constraint failed");
    EXPECT_EQ(count("SELECT COUNT(*) FROM nodes"), 0);

    auto book = new_book();
    embedder->set_failure("model broken");
    EXPECT_EQ(error("import_manuscript_from_text", {{"bookId", book}, {"text", "a\nChapter 2\nb"}}),
              "Embedding error: model broken");
    EXPECT_EQ(chapters_of(book).size(), 2u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM index_pending"), 2);
}

TEST_F(ManuscriptImport, ImportsFollowTheBookAndEachOtherWithTheirWordCounts) {
    auto book = new_book();
    auto act = new_node(book, "section", "Act I", 4);
    new_node(book, "chapter", "Deep", 40, act); // below the top level: no bearing on where imports go
    new_node(book, "chapter", "Last", 7);
    auto docx = file("first.docx");
    using velmora::testing::docx_paragraph;
    velmora::testing::write_zip(
        docx, velmora::testing::docx_entries(
                  docx_paragraph("One", "Heading1") +
                  "<w:p><w:r><w:t xml:space=\"preserve\">a </w:t></w:r><w:hyperlink><w:r><w:t>linked</w:t></w:r>"
                  "</w:hyperlink><w:r><w:t xml:space=\"preserve\"> "
                  "word</w:t><w:br/><w:t>next</w:t><w:tab/><w:t>tabbed</w:t></w:r></w:p>" +
                  docx_paragraph("Two", "Heading1") + docx_paragraph("b")));
    EXPECT_EQ(ok("import_manuscript", {{"bookId", book}, {"filePath", docx}}), 2);
    EXPECT_EQ(ok("import_manuscript_from_text", {{"bookId", book}, {"text", "Chapter Three\nc\nChapter Four\nd"}}), 2);

    std::vector<std::tuple<std::string, std::int32_t, std::int32_t>> seen;
    auto top_level = with_conn([&](database::Connection& conn) {
        return database::operations::get_nodes(conn, book).value_or(std::vector<database::Node>{});
    });
    for (const auto& node : top_level) {
        if (!node.parent_id)
            seen.emplace_back(node.title, node.order_index, node.word_count);
    }
    using Seen = std::vector<std::tuple<std::string, std::int32_t, std::int32_t>>;
    EXPECT_EQ(seen, (Seen{{"Act I", 4, 0},
                          {"Last", 7, 0},
                          {"One", 8, 5},
                          {"Two", 9, 1},
                          {"Chapter Three", 10, 1},
                          {"Chapter Four", 11, 1}}));
    // The link's text, the break as a line end and the tab as white space, as a save would count them.
    EXPECT_EQ(chapters_of(book).at(1).content, "<p>a linked word<br>next\ttabbed</p>");
}

TEST_F(ManuscriptImport, FilesBecomeSanitisedChapters) {
    using velmora::testing::docx_paragraph;
    auto docx = file("book.docx");
    velmora::testing::write_zip(
        docx, velmora::testing::docx_entries(docx_paragraph("Before &lt;b&gt; &amp; after") +
                                             docx_paragraph("line two") + docx_paragraph("Part One", "Heading1") +
                                             docx_paragraph("") + docx_paragraph("Part Two", "Heading1") +
                                             docx_paragraph("&lt;script&gt;alert(1)&lt;/script&gt;")));
    auto epub = file("book.epub");
    velmora::testing::write_zip(
        epub, velmora::testing::epub_entries(
                  {{"a.xhtml", velmora::testing::xhtml("Head title", "<h1 onclick=\"x()\">One</h1><p>alpha</p>"
                                                                     "<script>alert(1)</script>")}},
                  {{"First", "a.xhtml"}}));

    auto book = new_book();
    EXPECT_EQ(ok("import_manuscript", {{"bookId", book}, {"filePath", docx}}), 3);
    auto chapters = chapters_of(book);
    ASSERT_EQ(chapters.size(), 3u);
    EXPECT_EQ(chapters[0].title, "Chapter 1");
    // "<" and "&" of the text stay text; each paragraph stays a paragraph.
    EXPECT_EQ(chapters[0].content, "<p>Before &lt;b&gt; &amp; after</p><p>line two</p>");
    EXPECT_EQ(chapters[1].content.value_or("<null>"), "");
    EXPECT_TRUE(rows_of(chapters[1].id).empty());
    EXPECT_EQ(chapters[2].content, "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>");
    EXPECT_EQ(rows_of(chapters[0].id).at(0).text, "Before &lt;b&gt; &amp; after line two");

    auto epub_book = new_book();
    EXPECT_EQ(ok("import_manuscript", {{"bookId", epub_book}, {"filePath", epub}}), 1);
    chapters = chapters_of(epub_book);
    ASSERT_EQ(chapters.size(), 1u);
    EXPECT_EQ(chapters[0].title, "First");
    EXPECT_EQ(chapters[0].content, "<h1>One</h1><p>alpha</p>");
    EXPECT_EQ(rows_of(chapters[0].id).at(0).text, "One alpha");
}

TEST_F(ManuscriptImport, ParseFailuresCreateNothing) {
    auto book = new_book();
    std::ofstream(file("bad.docx")) << "not a zip";
    std::ofstream(file("bad.epub")) << "not a zip";
    std::ofstream(file("notes.odt")) << "x";
    EXPECT_EQ(error("import_manuscript", {{"bookId", book}, {"filePath", file("bad.docx")}}),
              "Docx read error: Not a zip archive");
    EXPECT_EQ(error("import_manuscript", {{"bookId", book}, {"filePath", file("bad.epub")}}),
              "Archive Error: Not a zip archive");
    EXPECT_EQ(error("import_manuscript", {{"bookId", book}, {"filePath", file("notes.odt")}}),
              "Unsupported file format");
    EXPECT_EQ(error("import_manuscript", {{"bookId", book}, {"filePath", file("gone.docx")}}),
              "No such file or directory (os error 2)");
    EXPECT_TRUE(chapters_of(book).empty());
}

// Archives whose entries each stay within the limits but add up: refused whole, with nothing stored.
TEST_F(ManuscriptImport, ManyEntryBombsAreRefusedAndStoreNothing) {
    // 244 files of just under 1 MiB each, every one packing to a few kilobytes.
    std::vector<velmora::testing::NavPoint> points;
    std::vector<std::pair<std::string, std::string>> files;
    const std::string filler = velmora::testing::xhtml("x", "<p>" + std::string((1 << 20) - 200, ' ') + "</p>");
    for (int i = 0; i < 244; ++i) {
        files.emplace_back("c" + std::to_string(i) + ".xhtml", filler);
        points.push_back({"C" + std::to_string(i), files.back().first});
    }
    velmora::testing::write_zip(file("many.epub"), velmora::testing::epub_entries(files, points));
    ASSERT_LT(fs::file_size(file("many.epub")), 2u << 20);

    // 100,000 chapters in a document part that packs no better than 200 times.
    std::string body;
    std::uint32_t seed = 7;
    for (int i = 0; i < 100000; ++i) {
        std::string words;
        for (int letter = 0; letter < 12; ++letter) {
            seed = seed * 1664525u + 1013904223u;
            words.push_back(static_cast<char>('a' + (seed >> 24) % 26));
        }
        body +=
            velmora::testing::docx_paragraph("Chapter " + std::to_string(i)) + velmora::testing::docx_paragraph(words);
    }
    velmora::testing::write_zip(file("flood.docx"), velmora::testing::docx_entries(body));
    std::string text;
    for (int i = 0; i <= 10000; ++i)
        text += "Chapter " + std::to_string(i) + "\nx\n";

    auto book = new_book();
    auto epub_error = error("import_manuscript", {{"bookId", book}, {"filePath", file("many.epub")}});
    EXPECT_TRUE(epub_error.starts_with("Archive Error: the entries expand to more than ")) << epub_error;
    EXPECT_EQ(error("import_manuscript", {{"bookId", book}, {"filePath", file("flood.docx")}}),
              "The manuscript holds more than 10,000 chapters; nothing was imported");
    EXPECT_EQ(error("import_manuscript_from_text", {{"bookId", book}, {"text", text}}),
              "The manuscript holds more than 10,000 chapters; nothing was imported");
    EXPECT_EQ(count("SELECT COUNT(*) FROM nodes"), 0);
}

// Documents written by independent programs: pandoc and LibreOffice (headless), from one HTML source.
class IndependentWriters : public ManuscriptImport {
protected:
    void run(const std::string& command) {
        ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    }
    std::vector<std::string> imported_titles(const std::string& path) {
        auto book = new_book();
        auto answer = call("import_manuscript", {{"bookId", book}, {"filePath", path}});
        EXPECT_TRUE(answer.ok) << path << ": " << answer.json;
        std::vector<std::string> titles;
        for (const auto& chapter : chapters_of(book)) {
            titles.push_back(chapter.title);
            EXPECT_FALSE(chapter.content.value_or("").empty()) << chapter.title;
            EXPECT_FALSE(rows_of(chapter.id).empty()) << chapter.title;
        }
        return titles;
    }
    static constexpr const char* source = "<html><head><title>Lighthouse</title></head><body>"
                                          "<h1>Chapter One</h1><p>The keeper woke.</p><p>Fog &amp; bells.</p>"
                                          "<h1>Chapter Two</h1><p>Ships came.</p>"
                                          "<h1>Chapter Three</h1><p>Dawn.</p></body></html>";
};

TEST_F(IndependentWriters, PandocDocxAndEpub) {
    std::ofstream(file("book.html")) << source;
    run("pandoc -f html " + file("book.html") + " -o " + file("pandoc.docx"));
    run("pandoc -f html -t epub2 --metadata title=Lighthouse " + file("book.html") + " -o " + file("pandoc.epub"));
    // The document's title is a paragraph of style "Title": text before the first chapter. In the EPUB
    // it is a title page of its own, and every chapter entry points at an anchor in its file.
    EXPECT_EQ(imported_titles(file("pandoc.docx")),
              (std::vector<std::string>{"Chapter 1", "Chapter One", "Chapter Two", "Chapter Three"}));
    EXPECT_EQ(imported_titles(file("pandoc.epub")),
              (std::vector<std::string>{"Lighthouse", "Chapter One", "Chapter Two", "Chapter Three"}));
}

TEST_F(IndependentWriters, LibreOfficeDocx) {
    std::ofstream(file("book.html")) << source;
    // Its own profile folder, so runs of other suites and of other users never share a lock.
    run("soffice -env:UserInstallation=file://" + file("lo-profile") +
        " --headless --convert-to docx:\"MS Word 2007 XML\" --outdir " + dir.string() + " " + file("book.html"));
    EXPECT_EQ(imported_titles(file("book.docx")),
              (std::vector<std::string>{"Chapter One", "Chapter Two", "Chapter Three"}));
}

TEST_F(IndependentWriters, LibreOfficeEpub) {
    std::ofstream(file("book.html")) << source;
    // LibreOffice writes EPUB from a text document, not from HTML: its own DOCX first.
    const std::string soffice = "soffice -env:UserInstallation=file://" + file("lo-profile") + " --headless";
    const std::string outdir = " --outdir " + dir.string() + " ";
    run(soffice + " --convert-to docx:\"MS Word 2007 XML\"" + outdir + file("book.html"));
    run(soffice + " --convert-to epub" + outdir + file("book.docx"));
    // Its headings become styled paragraphs and its table of contents names one entry per section
    // file, so the whole book arrives as that one chapter, every paragraph in it.
    auto book = new_book();
    auto answer = call("import_manuscript", {{"bookId", book}, {"filePath", file("book.epub")}});
    ASSERT_TRUE(answer.ok) << answer.json;
    auto chapters = chapters_of(book);
    ASSERT_EQ(chapters.size(), 1u);
    EXPECT_EQ(chapters[0].title, "Section 1");
    const auto content = chapters[0].content.value_or("");
    for (const char* text : {"Chapter One", "Fog &amp; bells.", "Chapter Three", "Dawn."})
        EXPECT_NE(content.find(text), std::string::npos) << text << " in " << content;
    EXPECT_FALSE(rows_of(chapters[0].id).empty());
}

// Each manuscript, written by another program, imports every word that pandoc's own reader finds in
// the same file (`pandoc -t plain`), chapter titles included. The sources hold no images and no notes,
// which the import leaves out.
class EveryWord : public IndependentWriters {
protected:
    using Words = std::map<std::string, int>;

    // Lower-cased runs of letters and digits (any non-ASCII byte counts as a letter).
    static void count_words(std::string_view text, Words& words) {
        std::string word;
        auto flush = [&] {
            if (!word.empty())
                ++words[word];
            word.clear();
        };
        for (char c : text) {
            auto byte = static_cast<unsigned char>(c);
            if (byte >= 0x80 || std::isalnum(byte))
                word.push_back(static_cast<char>(std::tolower(byte)));
            else
                flush();
        }
        flush();
    }

    Words pandoc_words(const std::string& path) {
        Words words;
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(("pandoc -t plain " + path + " 2>/dev/null").c_str(), "r"),
                                                   ::pclose);
        EXPECT_NE(pipe, nullptr);
        std::string text;
        char buffer[4096];
        while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()))
            text += buffer;
        count_words(text, words);
        return words;
    }

    // The words of the chapters imported from the file: titles and stored text, tags and entities read
    // as spaces.
    Words imported_words(const std::string& path) {
        auto book = new_book();
        auto answer = call("import_manuscript", {{"bookId", book}, {"filePath", path}});
        EXPECT_TRUE(answer.ok) << path << ": " << answer.json;
        Words words;
        for (const auto& chapter : chapters_of(book)) {
            std::string text = chapter.title + " ";
            bool markup = false;
            for (char c : chapter.content.value_or("")) {
                if (c == '<' || c == '&')
                    markup = true;
                text.push_back(markup ? ' ' : c);
                if ((c == '>' || c == ';') && markup)
                    markup = false;
            }
            count_words(text, words);
        }
        return words;
    }

    void expect_every_word(const std::string& path) {
        SCOPED_TRACE(path);
        auto expected = pandoc_words(path);
        EXPECT_GT(expected.size(), 10u) << "pandoc read too little of " << path;
        auto got = imported_words(path);
        std::string missing;
        for (const auto& [word, times] : expected) {
            if (got[word] < times)
                missing += word + " (" + std::to_string(times - got[word]) + ") ";
        }
        EXPECT_EQ(missing, "");
    }

    // Rewrites an archive entry by entry: each entry passes through `edit`, which may rename it,
    // change its data or drop it (an empty name).
    void repack(const std::string& from, const std::string& to,
                const std::function<void(velmora::testing::ZipEntry&)>& edit) {
        auto entries = velmora::testing::read_zip(from);
        std::vector<velmora::testing::ZipEntry> kept;
        for (auto& entry : entries) {
            edit(entry);
            if (!entry.name.empty())
                kept.push_back(std::move(entry));
        }
        velmora::testing::write_zip(to, kept);
    }

    static void replace(std::string& text, const std::string& from, const std::string& to) {
        auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    }

    // Headings of two levels, a link, a hard line break, a tab, a table, emphasis, "&" and a word
    // beyond ASCII.
    static constexpr const char* markdown = R"(---
title: The Lighthouse Keeper
---

# Chapter One

The keeper woke before dawn, as [the harbour bell](https://example.com/bell) rang twice.\
Fog rolled in over the café terrace.

| Ship | Cargo |
|------|-------|
| Aster | salted herring |
| Brume | copper wire |

She counted`<w:r><w:tab/></w:r>`{=openxml}ships, *slowly*, **loudly**.

## The Tower

Stairs wound upward & inward.

# Chapter Two

Morning came with gulls.
)";

    void SetUp() override {
        IndependentWriters::SetUp();
        std::ofstream(file("book.md")) << markdown;
        run("pandoc " + file("book.md") + " -o " + file("pandoc.docx"));
        run("pandoc -t epub3 " + file("book.md") + " -o " + file("pandoc.epub"));
    }
};

TEST_F(EveryWord, PandocDocxAndEpub3) {
    expect_every_word(file("pandoc.docx"));
    expect_every_word(file("pandoc.epub"));
}

TEST_F(EveryWord, Epub3WithoutNcxAndWithoutAnyTable) {
    // The form current writers use: contents in the navigation document only.
    repack(file("pandoc.epub"), file("nav-only.epub"), [&](velmora::testing::ZipEntry& entry) {
        if (entry.name.ends_with("toc.ncx"))
            entry.name.clear();
        else if (entry.name.ends_with("content.opf"))
            replace(entry.data, " toc=\"ncx\"", "");
    });
    expect_every_word(file("nav-only.epub"));
    // Neither an NCX nor a navigation document: the spine alone.
    repack(file("nav-only.epub"), file("spine-only.epub"), [&](velmora::testing::ZipEntry& entry) {
        if (entry.name.ends_with("nav.xhtml"))
            entry.name.clear();
    });
    expect_every_word(file("spine-only.epub"));

    // Made by hand: a nav document, no NCX, chapter files in a folder of their own.
    const std::string prose = "<h1>Harbour</h1><p>The tide turned <em>late</em> that night.</p>"
                              "<table><tr><td>north pier</td><td>south pier</td></tr></table>";
    auto entries = velmora::testing::epub3_entries(
        {{"text/one.xhtml", velmora::testing::xhtml("One", prose)},
         {"text/two.xhtml", velmora::testing::xhtml("Two", "<h1>Reckoning</h1><p>Lanterns swung, nets dried.</p>")}},
        R"(<li><a href="text/one.xhtml">Harbour</a></li><li><a href="text/two.xhtml">Reckoning</a></li>)");
    velmora::testing::write_zip(file("hand.epub"), entries);
    expect_every_word(file("hand.epub"));
}

TEST_F(EveryWord, DocxWithContentControlsAndAnotherMainPart) {
    // Content controls around the table and around a run, as word processors write them for titles,
    // dates and form fields.
    repack(file("pandoc.docx"), file("controls.docx"), [&](velmora::testing::ZipEntry& entry) {
        if (entry.name != "word/document.xml")
            return;
        replace(entry.data, "<w:tbl>", "<w:sdt><w:sdtPr><w:alias w:val=\"Cargo\" /></w:sdtPr><w:sdtContent><w:tbl>");
        replace(entry.data, "</w:tbl>", "</w:tbl></w:sdtContent></w:sdt>");
        auto run = entry.data.find("<w:r>", entry.data.find("Morning") - 200);
        auto end = entry.data.find("</w:r>", run) + 6;
        entry.data.insert(end, "</w:sdtContent></w:sdt>");
        entry.data.insert(run, "<w:sdt><w:sdtPr><w:text /></w:sdtPr><w:sdtContent>");
    });
    expect_every_word(file("controls.docx"));

    // The main part named only by the package relationships.
    repack(file("pandoc.docx"), file("renamed.docx"), [&](velmora::testing::ZipEntry& entry) {
        if (entry.name == "word/document.xml")
            entry.name = "word/manuscript.xml";
        else if (entry.name == "word/_rels/document.xml.rels")
            entry.name = "word/_rels/manuscript.xml.rels";
        else if (entry.name == "_rels/.rels")
            replace(entry.data, "word/document.xml", "word/manuscript.xml");
        else if (entry.name == "[Content_Types].xml")
            replace(entry.data, "/word/document.xml", "/word/manuscript.xml");
    });
    expect_every_word(file("renamed.docx"));
}

TEST_F(EveryWord, LibreOfficeDocxAndEpubFromATextDocument) {
    run("pandoc " + file("book.md") + " -o " + file("book.odt"));
    const std::string soffice = "soffice -env:UserInstallation=file://" + file("lo-profile") + " --headless";
    run(soffice + " --convert-to docx:\"MS Word 2007 XML\" --outdir " + file("lo") + " " + file("book.odt"));
    run(soffice + " --convert-to epub --outdir " + file("lo") + " " + file("book.odt"));
    expect_every_word(file("lo/book.docx"));
    expect_every_word(file("lo/book.epub"));
}

} // namespace

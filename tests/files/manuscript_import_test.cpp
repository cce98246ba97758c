#include "database/nodes.hpp"
#include "files/manuscript_import.hpp"
#include "files/zip_fixture.hpp"
#include "manuscript/fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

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
    EXPECT_EQ(chapters[1].order_index, 0);
    EXPECT_EQ(chapters[1].content, "<p>&lt;script&gt;x&lt;/script&gt; &amp; more</p>");
    EXPECT_EQ(chapters[2].title, "Two");
    EXPECT_EQ(chapters[2].order_index, 1);
    EXPECT_EQ(chapters[2].status, "draft");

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
    // Nothing to create: no error, even for a book that does not exist.
    EXPECT_EQ(ok("import_manuscript_from_text", {{"bookId", "no-such-book"}, {"text", "\n\n[[CHAPTER:x]]\n"}}), 0);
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
    EXPECT_EQ(rows_of(chapters[0].id).at(0).text, "Before &lt;b&gt; &amp; afterline two");

    auto epub_book = new_book();
    EXPECT_EQ(ok("import_manuscript", {{"bookId", epub_book}, {"filePath", epub}}), 1);
    chapters = chapters_of(epub_book);
    ASSERT_EQ(chapters.size(), 1u);
    EXPECT_EQ(chapters[0].title, "First");
    EXPECT_EQ(chapters[0].content, "<h1>One</h1><p>alpha</p>");
    EXPECT_EQ(rows_of(chapters[0].id).at(0).text, "Onealpha");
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

} // namespace

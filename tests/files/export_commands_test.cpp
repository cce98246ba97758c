/*
 * Exercises the book exports end to end: a test fills a book through the database operations,
 * calls an export command by name through the harness, and inspects the file left in its scratch
 * folder. DOCX and EPUB files are unpacked to compare their members, and outside programs such as
 * pandoc, qpdf and pdftotext read the results, so those programs and suitable fonts must be
 * installed. Each fixture test starts with fresh services and its own folder. The font test
 * instead calls the PDF builder directly, with font folders it puts together itself.
 */
#include "app/dispatcher.hpp"
#include "common/file.hpp"
#include "common/json.hpp"
#include "common/unicode.hpp"
#include "database/books.hpp"
#include "database/nodes.hpp"
#include "database/seed.hpp"
#include "fakes/test_services.hpp"
#include "files/book_document.hpp"
#include "files/command_harness.hpp"
#include "files/export_commands.hpp"
#include "files/font_source.hpp"
#include "files/generated_book.hpp"
#include "files/manuscript_text.hpp"
#include "files/pdf_export.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

using namespace velmora;
namespace fs = std::filesystem;
namespace ops = velmora::database::operations;

namespace {

using velmora::testing::Reply;

// status is the raw value from pclose: 0 means the program exited normally with code 0. output
// holds standard output and standard error mixed.
struct Run {
    int status;
    std::string output;
};

// Runs an independent reader and collects what it prints.
Run run(const std::string& command) {
    // The -1 stands until pclose replaces it, so a pipe that could not be opened fails a check for
    // status 0.
    Run result{-1, {}};
    // The redirect lets a failed check print the tool's own complaint. It binds to the last
    // command of a chain: in `cd x && soffice ...` only the errors of soffice are collected.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    // Drains the pipe to its end before pclose. Closing earlier could cut off a program that is
    // still writing and so change its exit status.
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        result.output.append(buffer, n);
    result.status = ::pclose(pipe);
    return result;
}

// Single quotes keep spaces and shell characters in the path literal. The path must not hold a
// single quote itself, as that would end the quoting.
std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// The lines of `text` that hold each of `expected`, found in that order.
::testing::AssertionResult in_order(const std::string& text, const std::vector<std::string>& expected) {
    // Where the next search starts. In "a b a" with {"b", "a"} expected, "b" is found at 2, the
    // search resumes at 3 and finds the second "a" at 4. Moving past each match means an item
    // listed twice needs two occurrences.
    std::size_t at = 0;
    for (const auto& item : expected) {
        auto found = text.find(item, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "\"" << item << "\" missing after offset " << at << " in:\n"
                                                 << text.substr(0, 4000);
        at = found + item.size();
    }
    return ::testing::AssertionSuccess();
}

// content is the unpacked data, while method tells how the archive stored it, which matters for
// the EPUB's mimetype entry.
struct ZipEntry {
    std::string name;
    std::int32_t method;
    std::string content;
};

// Entries come back in archive order, which the EPUB test needs to check what comes first. An
// archive that does not open records a failure and gives an empty list.
std::vector<ZipEntry> unzip(const std::string& bytes) {
    std::vector<ZipEntry> entries;
    zip_error_t error;
    zip_error_init(&error);
    // The source reads straight from the caller's buffer, and the 0 tells libzip not to free it,
    // so bytes must stay unchanged until the archive is closed.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    // ZIP_CHECKCONS adds libzip's consistency checks, so an archive whose directory and local
    // headers disagree fails to open here.
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    EXPECT_NE(archive, nullptr) << zip_error_strerror(&error);
    if (!archive) {
        // After a failed open the source still belongs to the caller. After a successful one the
        // archive owns it, and zip_close releases it.
        zip_source_free(source);
        return entries;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        // st.size is the unpacked size, so the string is made that long first and zip_fread fills
        // it in place. The name is copied because st.name belongs to the archive, which is closed
        // before the entries are used.
        ZipEntry entry{st.name, st.comp_method, std::string(st.size, '\0')};
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        zip_fread(file, entry.content.data(), st.size);
        zip_fclose(file);
        entries.push_back(std::move(entry));
    }
    zip_close(archive);
    return entries;
}

// The result points into entries, so callers keep the vector in a variable for as long as they use
// the pointer. Null means no entry has exactly this name.
const ZipEntry* entry_named(const std::vector<ZipEntry>& entries, std::string_view name) {
    for (const auto& entry : entries) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

// The order of the members matters: services refers into harness and dir into scratch, so each
// owner is declared before its reference.
struct Exports : ::testing::Test {
    velmora::testing::CommandHarness harness{files::register_export_commands};
    velmora::testing::TestServices& services = harness.services;
    velmora::testing::ScratchDir scratch{"velmora-exports"};
    const fs::path& dir = scratch.path;

    Reply call(const std::string& name, const json::ordered& args) { return harness.call(name, args); }
    static std::string error_of(const Reply& reply) { return velmora::testing::CommandHarness::error_of(reply); }

    // Exports the book to dir/name with the command and answers the file's bytes.
    std::string export_book(const std::string& command, const std::string& book_id, const std::string& name) {
        // The command answers JSON null on success, so the outcome has to be read from the disk. A
        // file that cannot be read gives empty text, which the caller's content checks then
        // reject.
        auto reply = call(command, {{"bookId", book_id}, {"path", (dir / name).string()}});
        EXPECT_TRUE(reply.ok) << command << ": " << reply.json;
        EXPECT_EQ(reply.json, "null");
        return read_whole_file(dir / name).value_or("");
    }

    template<class Work>
    auto with_conn(Work&& work) {
        // guard keeps the database locked until work has returned. The connection is borrowed for
        // that time only and must not be stored by work.
        auto guard = services->db.lock();
        EXPECT_TRUE(guard);
        return work(guard->conn());
    }

    // order is the place among the nodes under the same parent, and no parent means the top level
    // of the book. Content of nullopt makes a chapter that has a title only. The answer is the new
    // node's id.
    std::string add_chapter(const std::string& book, const std::string& title, std::int32_t order,
                            database::OptText content, database::OptText parent = std::nullopt) {
        return with_conn([&](database::Connection& conn) {
            return ops::create_node(conn, book, parent, "chapter", title, order, std::nullopt, std::nullopt, content)
                .value();
        });
    }

    std::string add_book(const std::string& title, database::OptText author) {
        return with_conn(
            [&](database::Connection& conn) { return ops::create_book(conn, title, author, std::nullopt).value(); });
    }
};

// Chapter HTML that is not XML, with characters no XML part may hold and markup outside XHTML 1.1.
const std::string hostile_chapter = "<p>Unclosed <b>bold <i>both</p>stray text<div>mismatched</span> end"
                                    "<p>ctrl\x01 nbsp&nbsp;here &amp; &lt;tag&gt;</p><section><u>under</u>"
                                    "<mark>marked</mark></section><ul></ul><table></table><li>loose item</li>"
                                    "<img src=\"file:///etc/passwd\" alt=\"picture\"><a href=\"other.html\">link</a>";

} // namespace

// The generated book (with a hostile chapter, a chapter without content and a title that needs escaping)
// opens in readers that share none of our code; the sample book, which has no chapter, is refused.
TEST_F(Exports, IndependentReadersOpenEveryFormat) {
    // The sample is written only into an empty library, so it comes first.
    with_conn([](database::Connection& conn) { return database::seed::seed_onboarding_project(conn).value(), 0; });
    auto generated =
        with_conn([](database::Connection& conn) { return velmora::testing::insert_generated_book(conn, 6, 3000); });
    // Orders 100 and 101 must sort behind the generated chapters, because titles appends these two
    // at its end and in_order checks that sequence.
    add_chapter(generated.id, "Fish & <Chips>", 100, hostile_chapter);
    add_chapter(generated.id, "Empty chapter", 101, std::nullopt);
    auto titles = generated.chapter_titles;
    titles.insert(titles.end(), {"Fish & <Chips>", "Empty chapter"});
    // The sample is picked by elimination: it is the book whose title differs from the generated
    // one, so the query depends on that title staying "Generated Book".
    auto sample_id = with_conn([](database::Connection& conn) {
        return conn.query_one<std::string>("SELECT id FROM books WHERE title != 'Generated Book'",
                                           [](const database::Row& row) { return row.text(0); });
    });
    ASSERT_TRUE(sample_id);

    // The sample book has no chapter: every format refuses it and writes nothing.
    for (auto command : {"export_book_docx", "export_book_epub", "export_book_pdf"}) {
        EXPECT_EQ(error_of(call(command, {{"bookId", *sample_id}, {"path", (dir / "sample.out").string()}})),
                  "Nothing to export: the book has no chapters")
            << command;
        EXPECT_FALSE(fs::exists(dir / "sample.out")) << command;
    }

    // The name is the base of the output files and the titles are the order to look for. Another
    // book to run through every reader needs only another row.
    for (const auto& [book_id, name, chapter_titles] :
         std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>{
             {generated.id, "generated", titles}}) {
        SCOPED_TRACE(name);
        // DOCX: pandoc and LibreOffice read every chapter, in order.
        export_book("export_book_docx", book_id, name + ".docx");
        // --wrap=none keeps a paragraph on one line. Wrapped output could break a title in two,
        // and in_order would not find it.
        auto pandoc = run("pandoc -f docx -t plain --wrap=none " + quoted(dir / (name + ".docx")));
        EXPECT_EQ(pandoc.status, 0) << pandoc.output;
        EXPECT_TRUE(in_order(pandoc.output, chapter_titles));
        // UserInstallation gives soffice a profile inside the scratch folder, so the run does not
        // touch the user's own profile and leaves nothing behind. The cd decides where the result
        // lands, as --convert-to writes into the current directory.
        auto office =
            run("cd " + quoted(dir) + " && soffice -env:UserInstallation=file://" + (dir / "office").string() +
                " --headless --convert-to txt:Text " + quoted(dir / (name + ".docx")));
        EXPECT_EQ(office.status, 0) << office.output;
        // soffice keeps the base name, so generated.docx becomes generated.txt. If nothing was
        // written the text is empty and in_order reports the first title as missing.
        auto office_text = read_whole_file(dir / (name + ".txt")).value_or("");
        EXPECT_TRUE(in_order(office_text, chapter_titles));

        // EPUB: epubcheck finds no error.
        export_book("export_book_epub", book_id, name + ".epub");
        // Debian installs the checker as a bare jar, which only java runs.
        auto check = run("java -jar /usr/share/java/epubcheck.jar " + quoted(dir / (name + ".epub")));
        EXPECT_EQ(check.status, 0) << check.output;
        EXPECT_EQ(check.output.find("ERROR"), std::string::npos) << check.output;

        // PDF: the text comes back in order, the structure checks out, the fonts are embedded.
        export_book("export_book_pdf", book_id, name + ".pdf");
        auto text = run("pdftotext -enc UTF-8 " + quoted(dir / (name + ".pdf")) + " -");
        EXPECT_EQ(text.status, 0) << text.output;
        EXPECT_TRUE(in_order(text.output, chapter_titles));
        // qpdf uses nonzero exit codes for warnings as well as errors, so status 0 asks for a file
        // with neither.
        auto qpdf = run("qpdf --check " + quoted(dir / (name + ".pdf")));
        EXPECT_EQ(qpdf.status, 0) << qpdf.output;
        auto fonts = run("pdffonts " + quoted(dir / (name + ".pdf")));
        // Which family the PDF uses depends on the fonts installed here, so the expected name is
        // asked from the system font source and not fixed in the test.
        auto family = files::FontSource::system().choose_family();
        ASSERT_TRUE(family);
        std::string postscript_name = *family;
        // pdffonts shows an embedded subset as six letters, a plus sign and the PostScript name,
        // which has no spaces. "DejaVu Sans" therefore becomes "DejaVuSans" and is searched as
        // "+DejaVuSans".
        std::erase(postscript_name, ' ');
        EXPECT_NE(fonts.output.find("+" + postscript_name), std::string::npos) << fonts.output;
        // The embedded, subset and Unicode columns are three characters wide, so a "no" in one of
        // them prints as " no  ". The search thus covers all three columns, not embedding alone.
        EXPECT_EQ(fonts.output.find(" no  "), std::string::npos) << "a font is not embedded:\n" << fonts.output;
    }

    // The hostile chapter's text survives in every format.
    auto pdf_text = run("pdftotext -enc UTF-8 " + quoted(dir / "generated.pdf") + " -").output;
    // The tags are gone and the text they enclosed is left in its order. "ctrl" is matched on its
    // own, so the check leaves open what becomes of the control character behind it.
    EXPECT_TRUE(in_order(pdf_text, {"Unclosed bold both", "stray text", "ctrl", "nbsp here & <tag>", "under"}));
    auto docx_text = run("pandoc -f docx -t plain --wrap=none " + quoted(dir / "generated.docx")).output;
    EXPECT_TRUE(in_order(docx_text, {"Unclosed bold both", "stray text", "nbsp here & <tag>", "loose item"}));
}

TEST_F(Exports, DocxParagraphsCarryTheirFormatting) {
    auto book = add_book("T & T", std::string(""));
    // Gives three body lines: the spaces around "one" are trimmed, the blank paragraph vanishes,
    // and the break separates "two" from "three".
    add_chapter(book, "First", 0, std::string("<p>  one  </p><p> </p>two<br>three"));
    add_chapter(book, "Bare", 1, std::nullopt);
    auto entries = unzip(export_book("export_book_docx", book, "book.docx"));
    const auto* document = entry_named(entries, "word/document.xml");
    ASSERT_NE(document, nullptr);
    // A body paragraph from its properties up to its text; the opening `<w:p>` is added where it
    // is used. Font sizes count half-points and spacing and indents twentieths of a point, so 24
    // is 12 pt, 240 is 12 pt and 720 is half an inch.
    const std::string body_line = "<w:pPr><w:spacing w:after=\"240\"/><w:ind w:left=\"720\"/></w:pPr><w:r><w:rPr>"
                                  "<w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/></w:rPr><w:t xml:space=\"preserve\">";
    // Unlike body_line this includes the opening `<w:p>`. The page break is a property of the
    // heading itself, so no separate break paragraph may appear between chapters. Size 32 is 16
    // pt.
    const std::string heading = "<w:p><w:pPr><w:pageBreakBefore/><w:spacing w:after=\"400\"/></w:pPr><w:r><w:rPr>"
                                "<w:b/><w:bCs/><w:sz w:val=\"32\"/><w:szCs w:val=\"32\"/></w:rPr>"
                                "<w:t xml:space=\"preserve\">";
    // One search for the whole body, from its opening to its closing tag, so an extra, missing or
    // moved paragraph fails it. "Bare" has no content and is followed directly by the section
    // properties, whose page size of 11906 by 16838 twentieths of a point is A4.
    EXPECT_NE(
        document->content.find(
            "<w:body><w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:r><w:rPr><w:b/><w:bCs/><w:sz w:val=\"48\"/>"
            "<w:szCs w:val=\"48\"/></w:rPr><w:t xml:space=\"preserve\">T &amp; T</w:t></w:r></w:p>"
            // An author stored as empty text still gives its (empty) centred paragraph.
            "<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:r><w:rPr><w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/>"
            "</w:rPr><w:t xml:space=\"preserve\"></w:t></w:r></w:p>" +
            heading + "First</w:t></w:r></w:p><w:p>" + body_line + "one</w:t></w:r></w:p><w:p>" + body_line +
            "two</w:t></w:r></w:p><w:p>" + body_line + "three</w:t></w:r></w:p>" + heading +
            "Bare</w:t></w:r></w:p><w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1985\" "
            "w:right=\"1701\" w:bottom=\"1701\" w:left=\"1701\" w:header=\"851\" w:footer=\"992\" w:gutter=\"0\"/>"
            "</w:sectPr></w:body>"),
        std::string::npos)
        << document->content;

    // A null author gives no author paragraph: the heading follows the title.
    auto anonymous = add_book("Anon", std::nullopt);
    add_chapter(anonymous, "Only", 0, std::nullopt);
    auto anon_doc = unzip(export_book("export_book_docx", anonymous, "anon.docx"));
    const auto* anon_body = entry_named(anon_doc, "word/document.xml");
    ASSERT_NE(anon_body, nullptr);
    EXPECT_NE(anon_body->content.find("Anon</w:t></w:r></w:p>" + heading + "Only</w:t>"), std::string::npos);
}

TEST_F(Exports, EpubPackageNamesChaptersByPosition) {
    auto book = add_book("Tales", std::nullopt);
    with_conn([&](database::Connection& conn) {
        // The update takes a whole metadata record, so the stored one is read first and changed in
        // one field, which leaves the other fields as they were.
        auto metadata = ops::get_book(conn, book).value();
        metadata.language = "fr";
        return ops::update_book_metadata(conn, book, metadata).value(), 0;
    });
    auto section = with_conn([&](database::Connection& conn) {
        return ops::create_node(conn, book, std::nullopt, "section", "Part", 0, std::nullopt, std::nullopt,
                                std::nullopt)
            .value();
    });
    // Created out of order on purpose of the check: "Three" sits in the section at place 0, ahead
    // of the top-level chapters at 7 and 9. Outline order is Three, Seven, Nine, and the files are
    // numbered from that, chapter_0 to chapter_2, not from the stored orders.
    add_chapter(book, "Nine", 9, std::string("<p>nine</p>"));
    add_chapter(book, "Three", 3, std::nullopt, section);
    add_chapter(book, "Seven", 7, std::string("<p>seven</p>"));
    auto entries = unzip(export_book("export_book_epub", book, "tales.epub"));
    ASSERT_FALSE(entries.empty());
    // An EPUB must begin with an uncompressed mimetype entry, which lets a reader recognise the
    // format from the first bytes. Compressing it or adding another member before it would break
    // this.
    EXPECT_EQ(entries.front().name, "mimetype");
    EXPECT_EQ(entries.front().method, ZIP_CM_STORE);
    EXPECT_EQ(entries.front().content, "application/epub+zip");
    const auto* opf = entry_named(entries, "OEBPS/content.opf");
    ASSERT_NE(opf, nullptr);
    // A missing author is written as Unknown here, whereas the DOCX leaves the author paragraph
    // out.
    EXPECT_NE(opf->content.find("<dc:creator opf:role=\"aut\">Unknown</dc:creator>"), std::string::npos);
    EXPECT_NE(opf->content.find("<dc:language>fr</dc:language>"), std::string::npos);
    EXPECT_TRUE(in_order(opf->content, {"idref=\"chapter_0\"", "idref=\"chapter_1\"", "idref=\"chapter_2\""}));
    const auto* ncx = entry_named(entries, "OEBPS/toc.ncx");
    ASSERT_NE(ncx, nullptr);
    EXPECT_TRUE(in_order(ncx->content, {"<text>Three</text>", "chapter_0.xhtml", "<text>Seven</text>",
                                        "chapter_1.xhtml", "<text>Nine</text>", "chapter_2.xhtml"}));
    // This is "Three", the chapter without content: the body closes right after the heading, with
    // no empty paragraph.
    const auto* empty = entry_named(entries, "OEBPS/chapter_0.xhtml");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->content.ends_with("</style></head><body><h1>Three</h1></body></html>")) << empty->content;
    // Three chapters use the numbers 0 to 2. A chapter_3 would mean that the section had been
    // given a page file too.
    EXPECT_EQ(entry_named(entries, "OEBPS/chapter_3.xhtml"), nullptr);
    for (auto member : {"META-INF/container.xml", "OEBPS/nav.xhtml", "OEBPS/stylesheet.css"})
        EXPECT_NE(entry_named(entries, member), nullptr) << member;
}

TEST_F(Exports, PdfPagesFollowTheBreaks) {
    struct Case {
        const char* name;
        database::OptText author;
        std::vector<database::OptText> chapters;
        // One chapter gives 1 + 1 + 1 = 3 pages and two chapters give 4. A value of 0 marks the
        // case whose length depends on the font, where only a lower bound is checked.
        int pages;
    };
    std::string many_words;
    for (int i = 0; i < 6000; ++i)
        many_words += "word ";
    // The title page, a page per chapter, and the empty page the last break opens.
    std::vector<Case> cases = {
        {"one empty chapter", std::string("Ann Author"), {std::nullopt}, 3},
        {"chapter without content and one of white space", std::nullopt, {std::nullopt, std::string("<p> </p>")}, 4},
        {"a long chapter runs over pages", std::nullopt, {"<p>" + many_words + "</p>"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto book = add_book("Paged", c.author);
        for (std::size_t i = 0; i < c.chapters.size(); ++i)
            add_chapter(book, "Chapter " + std::to_string(i + 1), static_cast<std::int32_t>(i), c.chapters[i]);
        // Every case writes to the same name, so from the second case on the export also has to
        // replace an existing PDF.
        export_book("export_book_pdf", book, "paged.pdf");
        auto info = run("pdfinfo " + quoted(dir / "paged.pdf")).output;
        EXPECT_NE(info.find("Title:           Paged\n"), std::string::npos) << info;
        auto pages_at = info.find("Pages:");
        ASSERT_NE(pages_at, std::string::npos) << info;
        // Skips the six characters of "Pages:". stoi passes over the padding and stops at the end
        // of the number.
        int pages = std::stoi(info.substr(pages_at + 6));
        // More than 4 pages in total leaves at least 3 for the long chapter, once the title page
        // and the last page are taken off.
        if (c.pages)
            EXPECT_EQ(pages, c.pages);
        else
            EXPECT_GT(pages, 4);
        auto text = run("pdftotext " + quoted(dir / "paged.pdf") + " -").output;
        // Compares two truths, so it fails both when a given author is missing from the text and
        // when the name shows up in a book without one.
        EXPECT_EQ(text.find("Ann Author") != std::string::npos, c.author.has_value());
    }
}

TEST(PdfFonts, FamilyNeedsAllFourFaces) {
    auto root = fs::temp_directory_path() / ("velmora-fonts-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path dejavu = "/usr/share/fonts/truetype/dejavu";
    const fs::path liberation = "/usr/share/fonts/truetype/liberation2";
    // Makes a font folder from copies of installed files, so the font source sees exactly the
    // faces listed. If one of them is not installed, copy_file throws and the test fails there.
    auto folder = [&](const std::string& name, std::vector<fs::path> files) {
        fs::create_directories(root / name);
        for (const auto& file : files)
            fs::copy_file(file, root / name / file.filename());
        return root / name;
    };
    // DejaVu Sans comes first but has only two faces here; Liberation Sans has all four.
    auto mixed =
        folder("mixed", {dejavu / "DejaVuSans.ttf", dejavu / "DejaVuSans-Bold.ttf",
                         liberation / "LiberationSans-Regular.ttf", liberation / "LiberationSans-Bold.ttf",
                         liberation / "LiberationSans-Italic.ttf", liberation / "LiberationSans-BoldItalic.ttf"});
    // Neither family is complete here: DejaVu Sans has one face, and Liberation Sans lacks its
    // bold italic.
    auto partial =
        folder("partial", {dejavu / "DejaVuSans.ttf", liberation / "LiberationSans-Regular.ttf",
                           liberation / "LiberationSans-Bold.ttf", liberation / "LiberationSans-Italic.ttf"});
    auto empty = folder("empty", {});

    auto mixed_fonts = files::FontSource::from_directory(mixed);
    ASSERT_TRUE(mixed_fonts);
    EXPECT_EQ(mixed_fonts->choose_family().value_or(""), "Liberation Sans");
    // Book and chapter exist in memory only. build_pdf takes the font source as an argument, so
    // the test can choose the fonts, which the export commands offer no argument for in these
    // tests.
    database::Book book{.id = "b", .title = "Fonts"};
    std::vector<database::Node> chapters(1);
    chapters[0].title = "One";
    chapters[0].content = "<p>Plain</p>";
    auto pdf = files::exporter::build_pdf(book, chapters, *mixed_fonts);
    ASSERT_TRUE(pdf) << pdf.error().message;
    { std::ofstream(root / "fonts.pdf", std::ios::binary) << *pdf; }
    // The stream above is closed at the end of its block, so the file is complete when pdffonts
    // opens it.
    auto fonts = run("pdffonts " + quoted(root / "fonts.pdf")).output;
    EXPECT_NE(fonts.find("+LiberationSans-Bold"), std::string::npos) << fonts;
    // The space after the name ends it, so this matches the regular face and not
    // LiberationSans-Bold.
    EXPECT_NE(fonts.find("+LiberationSans "), std::string::npos) << fonts;
    EXPECT_EQ(fonts.find("DejaVu"), std::string::npos) << fonts;

    for (const auto& lacking : {partial, empty}) {
        auto source = files::FontSource::from_directory(lacking);
        // A folder without a complete family, even an empty one, still loads as a font source. The
        // refusal comes later, from build_pdf.
        ASSERT_TRUE(source);
        auto refused = files::exporter::build_pdf(book, chapters, *source);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message,
                  "Could not find a suitable system font for PDF generation (Tried NotoSans, DejaVuSans, "
                  "LiberationSans)");
    }
    fs::remove_all(root);
}

// A failed export, or a write that cannot happen, leaves the earlier file whole and creates nothing.
TEST_F(Exports, FailuresKeepTheEarlierFile) {
    auto book = add_book("Kept", std::nullopt);
    add_chapter(book, "One", 0, std::string("<p>text</p>"));
    auto target = dir / "book.out";
    { std::ofstream(target, std::ios::binary) << "the earlier export"; }
    // A folder standing where the output file should go, for the "Is a directory" case below.
    fs::create_directory(dir / "folder");
    // Root may write anywhere it can see, so a tree the kernel refuses to extend stands in for a folder
    // without write permission.
    fs::path unwritable = dir / "locked";
    if (::geteuid() == 0) {
        unwritable = "/sys";
    } else {
        fs::create_directory(unwritable);
        // Without write permission no file can be created inside. The folder stays empty, so the
        // scratch clean-up can still remove it through its parent.
        fs::permissions(unwritable, fs::perms::owner_read | fs::perms::owner_exec);
    }

    for (auto command : {"export_book_pdf", "export_book_epub", "export_book_docx"}) {
        SCOPED_TRACE(command);
        // Of the four failing calls this is the one aimed at the existing file. The read at the
        // end of the round shows that the file kept its content.
        EXPECT_EQ(error_of(call(command, {{"bookId", "no-such-book"}, {"path", target.string()}})),
                  "Query returned no rows");
        EXPECT_EQ(error_of(call(command, {{"bookId", book}, {"path", (dir / "missing" / "b.out").string()}})),
                  "No such file or directory (os error 2)");
        EXPECT_EQ(error_of(call(command, {{"bookId", book}, {"path", (dir / "folder").string()}})),
                  "Is a directory (os error 21)");
        auto refused = error_of(call(command, {{"bookId", book}, {"path", (unwritable / "velmora-b.out").string()}}));
        // Which error comes back depends on the user and on how /sys is mounted, so both are
        // accepted.
        EXPECT_TRUE(refused == "Permission denied (os error 13)" || refused == "Read-only file system (os error 30)")
            << refused;
        EXPECT_EQ(read_whole_file(target).value_or(""), "the earlier export");
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_FALSE(fs::exists("/sys/velmora-b.out"));
    // Listing the whole folder also catches temporary files left beside the target, whatever their
    // names. The names are sorted because directory iteration has no fixed order.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    auto expected = ::geteuid() == 0 ? std::vector<std::string>{"book.out", "folder"}
                                     : std::vector<std::string>{"book.out", "folder", "locked"};
    EXPECT_EQ(names, expected);

    // A successful export replaces the earlier file whole.
    auto reply = call("export_book_epub", {{"bookId", book}, {"path", target.string()}});
    EXPECT_TRUE(reply.ok) << reply.json;
    // Zip archives with entries start with "PK", so the target now holds the EPUB in place of the
    // earlier text.
    EXPECT_TRUE(read_whole_file(target).value_or("").starts_with("PK"));
}

// Text with bytes that are not UTF-8 (an old import can have stored them) exports with U+FFFD in their
// place, in every format, rather than failing the whole book.
TEST_F(Exports, InvalidUtf8IsReplacedNotFatal) {
    // Three kinds of broken UTF-8: e9 opens a three-byte sequence that the space cuts short, ff
    // cannot occur at all, and c3 at the end lacks its second byte.
    auto book = add_book("Caf\xe9 \xff", std::string("Ann \xc3"));
    // The bytes ed a0 80 have the shape of a three-byte sequence but would encode the surrogate
    // U+D800, which UTF-8 forbids.
    auto chapter =
        add_chapter(book, "Ch\xe9 one", 0, std::string("<p>Before \xff\xfe after</p><p>tail \xed\xa0\x80.</p>"));
    // ef bf bd is U+FFFD in UTF-8. The bytes ff and fe are replaced one by one, so two of them
    // stand side by side.
    const std::string replaced = "Before \xef\xbf\xbd\xef\xbf\xbd after";
    for (auto [command, name] : {std::pair{"export_book_docx", "b.docx"}, std::pair{"export_book_epub", "b.epub"}}) {
        SCOPED_TRACE(command);
        auto bytes = export_book(command, book, name);
        // Joining the members lets the searches below work without knowing which one holds the
        // chapter. Validity is checked on each member by itself, before joining.
        std::string all;
        for (const auto& entry : unzip(bytes)) {
            EXPECT_TRUE(unicode::is_valid_utf8(entry.content)) << entry.name;
            all += entry.content;
        }
        EXPECT_NE(all.find(replaced), std::string::npos);
        EXPECT_NE(all.find("Ch\xef\xbf\xbd one"), std::string::npos);
    }
    auto pdf = export_book("export_book_pdf", book, "b.pdf");
    EXPECT_TRUE(pdf.starts_with("%PDF"));

    // ASSERT_TRUE leaves a function by a plain return, so this lambda must not return a value.
    with_conn([&](database::Connection& conn) {
        auto markdown = files::exporter::export_node_to_markdown(conn, chapter);
        ASSERT_TRUE(markdown) << markdown.error().message;
        EXPECT_TRUE(markdown->starts_with("# Ch\xef\xbf\xbd one\n\n" + replaced)) << *markdown;
        auto document = files::exporter::export_book_to_json(conn, book, std::chrono::system_clock::now());
        ASSERT_TRUE(document) << document.error().message;
        auto parsed = json::parse(*document);
        ASSERT_TRUE(parsed) << *document;
        EXPECT_EQ((*parsed)["book"]["title"], "Caf\xef\xbf\xbd \xef\xbf\xbd");
        // Outside an export the stored text is still refused.
        EXPECT_FALSE(ops::get_book(conn, book));
    });
}

// A book of two acts with two chapters each, made in an order that interleaves them by index, reads in
// outline order with its emphasis in every format; the EPUB declares the book's language and the
// chapter Markdown shows the characters, not their references.
TEST_F(Exports, SectionedBookKeepsOrderAndEmphasisInEveryReader) {
    auto book = add_book("Acts", std::string("Ann"));
    with_conn([&](database::Connection& conn) {
        auto metadata = ops::get_book(conn, book).value();
        // A language name, not a tag: the EPUB package below has to declare it as de.
        metadata.language = "Deutsch";
        return ops::update_book_metadata(conn, book, metadata).value(), 0;
    });
    auto add_section = [&](const std::string& title, std::int32_t order) {
        return with_conn([&](database::Connection& conn) {
            return ops::create_node(conn, book, std::nullopt, "section", title, order, std::nullopt, std::nullopt,
                                    std::nullopt)
                .value();
        });
    };
    auto act_one = add_section("Act I", 0);
    auto act_two = add_section("Act II", 1);
    // Every phrase carries the chapter's name, so a match such as "never b2" can come only from
    // that chapter.
    auto content = [](const std::string& name) {
        return "<h2>Heading " + name + "</h2><p>She thought <em>never " + name + "</em> and <strong>ran " + name +
               "</strong>, <u>under " + name + "</u> <s>gone " + name + "</s>.</p><ul><li>item one " + name +
               "</li><li>item two " + name + "</li></ul><p>Fish &amp; chips &lt; 3 in " + name + "</p>";
    };
    // Each act numbers its chapters from 0. Sorting by that number alone would mix the acts, with
    // a1 and b1 ahead of a2 and b2, while walking the outline act by act gives a1, a2, b1, b2.
    add_chapter(book, "Chapter b1", 0, content("b1"), act_two);
    auto a1 = add_chapter(book, "Chapter a1", 0, content("a1"), act_one);
    add_chapter(book, "Chapter b2", 1, content("b2"), act_two);
    add_chapter(book, "Chapter a2", 1, content("a2"), act_one);
    const std::vector<std::string> order = {"Chapter a1", "Chapter a2", "Chapter b1", "Chapter b2"};

    export_book("export_book_docx", book, "acts.docx");
    auto docx = run("pandoc -f docx -t markdown --wrap=none " + quoted(dir / "acts.docx"));
    EXPECT_EQ(docx.status, 0) << docx.output;
    EXPECT_TRUE(in_order(docx.output, order));
    for (const auto& name : {"a1", "a2", "b1", "b2"}) {
        SCOPED_TRACE(name);
        // Each search starts again from the top of the output and checks the order inside one
        // chapter. pandoc shows the formatting it read as Markdown marks, and it escapes the
        // decoded < as \<.
        EXPECT_TRUE(in_order(docx.output,
                             {std::string("*never ") + name + "*", std::string("**ran ") + name + "**",
                              std::string("[under ") + name + "]{.underline}", std::string("~~gone ") + name + "~~",
                              std::string("Fish & chips \\< 3 in ") + name}));
    }

    export_book("export_book_epub", book, "acts.epub");
    auto epub = run("pandoc -f epub -t markdown --wrap=none " + quoted(dir / "acts.epub"));
    EXPECT_EQ(epub.status, 0) << epub.output;
    EXPECT_TRUE(in_order(epub.output, order));
    // The EPUB keeps the list markup, so pandoc reports real list items here.
    EXPECT_TRUE(in_order(epub.output, {"*never a1*", "**ran a1**", "-   item one a1", "*never b2*", "**ran b2**"}));
    auto entries = unzip(read_whole_file(dir / "acts.epub").value_or(""));
    const auto* opf = entry_named(entries, "OEBPS/content.opf");
    ASSERT_NE(opf, nullptr);
    EXPECT_NE(opf->content.find("<dc:language>de</dc:language>"), std::string::npos) << opf->content;

    export_book("export_book_pdf", book, "acts.pdf");
    auto pdf = run("pdftotext -enc UTF-8 " + quoted(dir / "acts.pdf") + " -");
    EXPECT_EQ(pdf.status, 0) << pdf.output;
    EXPECT_TRUE(in_order(pdf.output, order));
    // Plain text cannot show emphasis, so this proves only that the runs join into one sentence
    // with no space lost or added.
    EXPECT_TRUE(in_order(pdf.output, {"She thought never a1 and ran a1", "Fish & chips < 3 in a1"}));
    // Headings and the title are bold only: an italic (or oblique) face in the file comes from the emphasis.
    auto fonts = run("pdffonts " + quoted(dir / "acts.pdf")).output;
    // Font families name the slanted face differently, DejaVu Sans using Oblique and Liberation
    // Sans Italic, so either word counts.
    EXPECT_TRUE(fonts.find("Italic") != std::string::npos || fonts.find("Oblique") != std::string::npos) << fonts;

    // A failed export turns into empty text, which the first search below then rejects.
    auto markdown = with_conn(
        [&](database::Connection& conn) { return files::exporter::export_node_to_markdown(conn, a1).value_or(""); });
    EXPECT_NE(markdown.find("Fish & chips < 3 in a1"), std::string::npos) << markdown;
    EXPECT_NE(markdown.find("*never a1* and **ran a1**"), std::string::npos) << markdown;
    EXPECT_EQ(markdown.find("&amp;"), std::string::npos) << markdown;
}

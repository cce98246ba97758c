/*
 * Builds small .docx and .epub archives on disk, runs the importer over them and compares the
 * chapters, or the text of the error, with fixed expectations. The entries come from the zip
 * fixture's builders; a test that needs a damaged book copies the entry list and changes one entry
 * by its index, so those tests depend on the order in which the builders return entries. The
 * helpers in the fixture class write the archive into a directory of the running test and hand its
 * path to the parser. The last test goes through the entry point that picks the format from the
 * file name.
 */
#include "files/manuscript_parsing.hpp"
#include "files/zip_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace velmora;
using files::Chapter;
using velmora::testing::docx_entries;
using velmora::testing::docx_paragraph;
using velmora::testing::epub_entries;
using velmora::testing::NavPoint;
using velmora::testing::xhtml;
namespace fs = std::filesystem;

namespace {

using Chapters = std::vector<Chapter>;

// Gives each test its own directory and the helpers that turn entries or raw bytes into a path.
// The helpers for good input return an empty chapter list after a failed parse, and those for bad
// input return an empty string after a successful one, so a table loop records the failure and
// goes on to its next case.
class ParsingTest : public ::testing::Test {
protected:
    // The initializer runs when gtest constructs the fixture, at which point the current test is
    // already known. The process id keeps two runs at the same time apart, and the test name keeps
    // the tests of one run apart.
    fs::path dir = fs::temp_directory_path() / ("velmora-parse-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }

    // Within one test the name identifies the file: docx() and epub() use a fixed name, so a loop
    // over cases writes the same path again for each case.
    std::string zip(const std::string& name, const std::vector<velmora::testing::ZipEntry>& entries) {
        auto path = dir / name;
        velmora::testing::write_zip(path, entries);
        return path.string();
    }
    // Binary mode keeps the bytes as given. The stream is a temporary, so it is flushed and closed
    // at the end of the statement, before the caller can open the path.
    std::string raw(const std::string& name, const std::string& bytes) {
        auto path = dir / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    Chapters docx(const std::string& body) {
        auto parsed = files::importer::parse_docx(zip("a.docx", docx_entries(body)));
        // The streamed message is evaluated only when the check fails, so error() is not called on
        // a result that holds a value. The same holds for the other checks here that stream an
        // error.
        EXPECT_TRUE(parsed) << parsed.error().message;
        return parsed.value_or(Chapters{});
    }
    std::string docx_error(const std::string& path) {
        auto parsed = files::importer::parse_docx(path);
        EXPECT_FALSE(parsed);
        // An empty string starts with none of the expected messages, so an unexpected success also
        // fails the caller's comparison.
        return parsed ? "" : parsed.error().message;
    }
    Chapters epub(const std::vector<std::pair<std::string, std::string>>& files, const std::vector<NavPoint>& points) {
        auto parsed = files::importer::parse_epub(zip("a.epub", epub_entries(files, points)));
        EXPECT_TRUE(parsed) << parsed.error().message;
        return parsed.value_or(Chapters{});
    }
    std::string epub_error(const std::string& path) {
        auto parsed = files::importer::parse_epub(path);
        EXPECT_FALSE(parsed);
        return parsed ? "" : parsed.error().message;
    }
};

// One document body and the chapters it must give; the name appears in the failure trace.
struct DocxCase {
    const char* name;
    std::string body;
    Chapters expected;
};

// Fixes how paragraphs become chapters. A paragraph opens a chapter if its style id contains
// "heading" in either case, or if its trimmed text begins with "chapter" in either case; the title
// is trimmed, while body text keeps its spaces. Each body paragraph adds its text and "\n\n". Text
// before the first heading goes into "Chapter 1".
TEST_F(ParsingTest, DocxSplitsAtHeadings) {
    // A heading with no paragraph after it yields no chapter: One, Two, t gives just {"Two",
    // "t\n\n"}. An empty paragraph does count as content, so A, "", B gives {"A", "\n\n"} and B is
    // dropped. The heading test looks at the joined runs, which is why "Cha" and "pter 2" open
    // "Chapter 2". A break is a newline in body text but a space in a title.
    const DocxCase cases[] = {
        {"text_then_heading_style",
         docx_paragraph("Opening") + docx_paragraph("Part One", "Heading1") + docx_paragraph("Body"),
         {{"Chapter 1", "Opening\n\n"}, {"Part One", "Body\n\n"}}},
        {"chapter_text_trimmed_case_kept",
         docx_paragraph("  chapter 7  ") + docx_paragraph(" x "),
         {{"chapter 7", " x \n\n"}}},
        {"title_style_falls_back_to_text",
         docx_paragraph("CHAPTER Nine", "Title") + docx_paragraph("b"),
         {{"CHAPTER Nine", "b\n\n"}}},
        {"style_ids_containing_heading",
         docx_paragraph("A", "heading 2") + docx_paragraph("a") + docx_paragraph("B", "MyHeadingStyle") +
             docx_paragraph("b"),
         {{"A", "a\n\n"}, {"B", "b\n\n"}}},
        {"foreign_style_id_is_no_heading",
         docx_paragraph("Kapitel 1", "berschrift1") + docx_paragraph("b"),
         {{"Chapter 1", "Kapitel 1\n\nb\n\n"}}},
        {"two_headings_keep_the_second",
         docx_paragraph("One", "Heading1") + docx_paragraph("Two", "Heading1") + docx_paragraph("t"),
         {{"Two", "t\n\n"}}},
        {"empty_heading_gives_empty_title", docx_paragraph("", "Heading1") + docx_paragraph("t"), {{"", "t\n\n"}}},
        {"empty_paragraph_between_headings",
         docx_paragraph("A", "Heading1") + docx_paragraph("") + docx_paragraph("B", "Heading1"),
         {{"A", "\n\n"}}},
        // Tables cell by cell and row by row, and content controls at block and run level, in document
        // order; a tracked deletion and a field code are not text of the document.
        {"tables_and_content_controls_in_order",
         docx_paragraph("before") + "<w:tbl><w:tblPr/><w:tr><w:tc>" + docx_paragraph("r1c1") + "</w:tc><w:tc>" +
             docx_paragraph("r1c2") + "</w:tc></w:tr><w:tr><w:tc><w:tbl><w:tr><w:tc>" + docx_paragraph("nested") +
             "</w:tc></w:tr></w:tbl></w:tc><w:tc>" + docx_paragraph("r2c2") + "</w:tc></w:tr></w:tbl>" +
             "<w:sdt><w:sdtPr><w:alias w:val=\"Title\"/></w:sdtPr><w:sdtContent>" + docx_paragraph("block control") +
             "</w:sdtContent></w:sdt><w:p><w:r><w:t xml:space=\"preserve\">Date: </w:t></w:r><w:sdt><w:sdtPr/>"
             "<w:sdtContent><w:r><w:t>today</w:t></w:r></w:sdtContent></w:sdt></w:p>",
         {{"Chapter 1", "before\n\nr1c1\n\nr1c2\n\nnested\n\nr2c2\n\nblock control\n\nDate: today\n\n"}}},
        // A table's header cells are text, whatever their style or words.
        {"no_chapter_starts_in_a_table",
         docx_paragraph("One", "Heading1") + "<w:tbl><w:tr><w:tc>" + docx_paragraph("Ship", "TableHeading") +
             "</w:tc><w:tc>" + docx_paragraph("Chapter of the log", "TableHeading") + "</w:tc></w:tr></w:tbl>",
         {{"One", "Ship\n\nChapter of the log\n\n"}}},
        {"split_runs_join",
         "<w:p><w:r><w:t>Cha</w:t></w:r><w:r><w:t>pter 2</w:t></w:r></w:p>" + docx_paragraph("x"),
         {{"Chapter 2", "x\n\n"}}},
        {"heading_breaks_read_as_spaces",
         "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>Part One</w:t><w:br/><w:t>The</w:t><w:tab/>"
         "<w:t>Quay</w:t></w:r></w:p>" +
             docx_paragraph("x"),
         {{"Part One The Quay", "x\n\n"}}},
        {"breaks_end_lines_tabs_are_space",
         "<w:p><w:r><w:t>one</w:t><w:br/><w:t>two</w:t><w:tab/><w:instrText>PAGE</w:instrText><w:t>three</w:t>"
         "<w:cr/><w:t>four</w:t></w:r></w:p>",
         {{"Chapter 1", "one\ntwo\tthree\nfour\n\n"}}},
        {"runs_in_links_and_insertions_are_read",
         "<w:p><w:r><w:t xml:space=\"preserve\">a </w:t></w:r><w:hyperlink r:id=\"rId9\"><w:r><w:t>link text"
         "</w:t></w:r></w:hyperlink><w:r><w:t xml:space=\"preserve\"> inside</w:t></w:r><w:ins><w:r><w:t> added"
         "</w:t></w:r></w:ins><w:del><w:r><w:delText>gone</w:delText></w:r></w:del><w:r><w:delText>del</w:delText>"
         "<w:t>.</w:t></w:r></w:p>",
         {{"Chapter 1", "a link text inside added.\n\n"}}},
        {"section_and_bookmarks_passed_over",
         "<w:bookmarkStart w:id=\"0\"/>" + docx_paragraph("a") + "<w:sectPr/>",
         {{"Chapter 1", "a\n\n"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(docx(c.body), c.expected);
    }
}

// An entity reference in the document must add nothing to the text, whether it stands for nested
// text, a local file or a network address.
TEST_F(ParsingTest, DocxXmlNeverFetchesOrExpandsEntities) {
    // Each entity from b to g repeats the one before it 16 times, so a single &g; would stand for
    // 16^6 = 16,777,216 copies of a. The last two are external entities, whose expansion would
    // need a file read and a network request.
    std::string doctype = R"(<?xml version="1.0"?><!DOCTYPE w:document [
        <!ENTITY a "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa">
        <!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">
        <!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;"><!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;">
        <!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;"><!ENTITY g "&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;">
        <!ENTITY secret SYSTEM "file:///etc/passwd"><!ENTITY remote SYSTEM "http://127.0.0.1:1/x">]>)";
    auto entries = docx_entries(docx_paragraph("x&g;y") + docx_paragraph("&secret;&remote;z"));
    // Everything before the root element is replaced, not just added to, because an XML
    // declaration may stand only at the very start and the new text brings its own.
    entries[2].data.replace(0, entries[2].data.find("<w:document"), doctype);
    auto parsed = files::importer::parse_docx(zip("bomb.docx", entries));
    // Whether the parser keeps or refuses such a document, nothing of the entities reaches a chapter.
    if (parsed) {
        // With the references left out, "x&g;y" reads as "xy" and "&secret;&remote;z" as "z".
        EXPECT_EQ(*parsed, (Chapters{{"Chapter 1", "xy\n\nz\n\n"}}));
    } else {
        EXPECT_TRUE(parsed.error().message.starts_with("Docx read error: ")) << parsed.error().message;
    }
}

// Pins the start of each error message. Failures to open the file carry the bare system text,
// problems in the package or its XML begin with "Docx read error: ", and a well-formed document
// without usable text reports "No chapter found".
TEST_F(ParsingTest, DocxFailuresCarryTheirPrefix) {
    auto entries = docx_entries(docx_paragraph("a"));
    auto without_document = entries;
    // The document part is the last entry, so this leaves a package whose relationship points at a
    // part that is not there.
    without_document.pop_back();
    auto bad_xml = entries;
    bad_xml[2].data = "<w:document";
    auto no_relationship = entries;
    // Well-formed XML with no relationship in it, so the failure comes from the lookup of the main
    // part and not from the XML parser.
    no_relationship[1].data = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>";
    auto self_relationship = entries;
    // 18 is the length of "/word/document.xml"; the target then names the relationships part
    // itself, which exists in the archive and so has to be refused by name.
    self_relationship[1].data.replace(self_relationship[1].data.find("/word/document.xml"), 18, "_rels/.rels");
    auto valid = zip("valid.docx", entries);
    std::string bytes;
    {
        // Reads a valid archive back so that its first half can serve as the truncated case. A zip
        // keeps its central directory at the end, so the cut removes it and the file no longer
        // counts as an archive.
        std::ifstream in(valid, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto stretched = entries;
    // 3 MiB of one letter is well below the 256 MiB limit for an entry, so the ratio is what
    // refuses it: at 200 to 1 the packed entry would need at least about 15,700 bytes, and a run
    // of one letter deflates to far less.
    stretched[2].data = docx_entries(docx_paragraph(std::string(3 << 20, 'a')))[2].data;

    struct Case {
        const char* name;
        std::string path;
        // Compared as a prefix. The malformed XML case stops after the part name and colon because
        // the parser's own wording follows there.
        std::string message;
    } cases[] = {
        {"missing_file", (dir / "none.docx").string(), "No such file or directory (os error 2)"},
        {"folder", dir.string(), "Is a directory (os error 21)"},
        {"not_a_zip", raw("text.docx", "plain text, not an archive"), "Docx read error: Not a zip archive"},
        {"truncated", raw("cut.docx", bytes.substr(0, bytes.size() / 2)), "Docx read error: Not a zip archive"},
        {"no_document_part", zip("nodoc.docx", without_document),
         "Docx read error: the main document part word/document.xml is missing"},
        {"no_main_relationship", zip("norel.docx", no_relationship),
         "Docx read error: the package has no main document part"},
        {"malformed_xml", zip("badxml.docx", bad_xml), "Docx read error: word/document.xml: "},
        {"relationships_as_main_part", zip("selfrel.docx", self_relationship),
         "Docx read error: the package names the relationships part _rels/.rels as its main document"},
        {"empty_body", zip("empty.docx", docx_entries("")), "No chapter found: the document holds no text"},
        {"only_headings", zip("headings.docx", docx_entries(docx_paragraph("One", "Heading1"))),
         "No chapter found: the document holds headings and no text"},
        {"expands_too_far", zip("ratio.docx", stretched),
         "Docx read error: the entry word/document.xml expands to more than 200 times its packed size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(docx_error(c.path).starts_with(c.message)) << docx_error(c.path);
    }
}

// Both limits are exceeded by a single byte, so a change of the comparison or of the constant
// shows up here.
TEST_F(ParsingTest, OversizedFilesAndEntriesAreRefusedBeforeTheyAreRead) {
    auto sparse = dir / "huge.docx";
    { std::ofstream out(sparse); }
    // Growing an empty file by resize avoids writing 512 MiB of data. The content reads as zeros,
    // which is no zip archive, so getting the size message instead of "Not a zip archive" shows
    // that the size is checked first.
    fs::resize_file(sparse, (512ull << 20) + 1);
    EXPECT_EQ(docx_error(sparse.string()), "Docx read error: the file is larger than 512 MiB");
    EXPECT_EQ(epub_error(sparse.string()), "Archive Error: the file is larger than 512 MiB");

    // Past 256 MiB whatever the ratio: zeros pack about a thousand times, so the ratio would refuse too;
    // the size is checked first.
    auto entries = epub_entries({{"c.xhtml", std::string((256u << 20) + 1, '\0')}}, {{"C", "c.xhtml"}});
    EXPECT_EQ(epub_error(zip("big.epub", entries)), "Archive Error: the entry OEBPS/c.xhtml expands beyond 256 MiB");
}

// The NCX decides which files become chapters, in which order and under which label. Points are
// sorted by playOrder; a value that is absent or not plain digits, such as "x1" or "+1", sorts
// before the numbered ones, and ties keep their order in the file.
TEST_F(ParsingTest, EpubChaptersFollowTheTopLevelTableOfContents) {
    auto a = xhtml("A", "<p>alpha</p>");
    auto b = xhtml("B", "<p>beta</p>");
    auto g = xhtml("C", "<p>gamma</p>");
    struct Case {
        const char* name;
        // In the second case None and Plus both link to a.xhtml without an anchor and both give a
        // chapter, whereas in the third case A2 is dropped because its anchor leads into a file
        // already read.
        std::vector<NavPoint> points;
        std::vector<std::string> labels;
    } cases[] = {
        {"play_order_3_1_2",
         {{"Three", "c.xhtml", "3"}, {"One", "a.xhtml", "1"}, {"Two", "b.xhtml", "2"}},
         {"One", "Two", "Three"}},
        {"absent_and_malformed_first_and_stable",
         {{"Two", "b.xhtml", "2"}, {"None", "a.xhtml"}, {"Bad", "c.xhtml", "x1"}, {"Plus", "a.xhtml", "+1"}},
         {"None", "Bad", "Plus", "Two"}},
        // An anchor reads its file; a second anchor into the same file adds no copy of it.
        {"fragments_read_their_file_once",
         {{"A", "a.xhtml#start"}, {"A2", "a.xhtml#later"}, {"B", "b.xhtml#x"}},
         {"A", "B"}},
        {"nested_entries_are_not_read",
         {{"A", "a.xhtml", "1",
           R"(<navPoint playOrder="2"><navLabel><text>N</text></navLabel><content src="c.xhtml"/></navPoint>)"}},
         {"A"}},
        {"missing_and_outside_files_skipped",
         {{"Gone", "gone.xhtml"}, {"Up", "../../../etc/passwd"}, {"B", "b.xhtml"}},
         {"B"}},
        {"percent_encoded_path", {{"Space", "with%20space.xhtml"}}, {"Space"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same four files are in the archive for each case, so a file that no top-level point
        // names must not turn up as a chapter. The key "with space.xhtml" is matched by the
        // encoded link "with%20space.xhtml".
        auto chapters = epub({{"a.xhtml", a}, {"b.xhtml", b}, {"c.xhtml", g}, {"with space.xhtml", a}}, c.points);
        std::vector<std::string> labels;
        for (const auto& chapter : chapters)
            labels.push_back(chapter.title);
        EXPECT_EQ(labels, c.labels);
    }
    // A chapter is its whole file, with a stray invalid byte replaced.
    auto chapters =
        epub({{"a.xhtml", a}, {"bad.xhtml", xhtml("X", "<p>caf\xe9</p>")}}, {{"A", "a.xhtml"}, {"Bad", "bad.xhtml"}});
    // Stops the test here if the count is wrong, since the next lines index into the list.
    ASSERT_EQ(chapters.size(), 2u);
    EXPECT_EQ(chapters[0].content, a);
    // The byte 0xE9 followed by "<" is not valid UTF-8, so that one byte becomes U+FFFD and the
    // markup around it stays as it was.
    EXPECT_EQ(chapters[1].content, xhtml("X", "<p>caf\uFFFD</p>"));
}

// Covers the order of sources when no usable NCX exists: the navigation document first, then the
// spine. File titles such as "Title A" differ from the link labels, so the result shows which
// source was used.
TEST_F(ParsingTest, EpubWithoutNcxReadsItsNavigationDocumentOrItsSpine) {
    auto a = xhtml("Title A", "<p>alpha</p>");
    auto b = xhtml("Title B", "<p>beta</p>");
    std::vector<std::pair<std::string, std::string>> files{{"text/a.xhtml", a}, {"text/b.xhtml", b}};
    // A failed parse returns its message as the only element, so the comparison prints the reason
    // instead of an empty list.
    auto titles = [&](const std::string& name, const std::vector<velmora::testing::ZipEntry>& entries) {
        auto parsed = files::importer::parse_epub(zip(name, entries));
        std::vector<std::string> out;
        if (!parsed)
            return std::vector<std::string>{parsed.error().message};
        for (const auto& chapter : *parsed)
            out.push_back(chapter.title);
        return out;
    };
    using Titles = std::vector<std::string>;
    // The nav's top-level links in its order, relative to the nav document, their whole text as label;
    // a nested list and the landmarks are not read.
    EXPECT_EQ(
        titles("nav.epub", velmora::testing::epub3_entries(files, R"(<li><a href="text/b.xhtml"><span>Second</span>
                                               part</a></li><li><a href="text/a.xhtml#top">First</a><ol><li>
                                               <a href="text/a.xhtml#x">Nested</a></li></ol></li>)")),
        (Titles{"Second part", "First"}));
    // A nav that leads nowhere leaves the spine, in its order, each document titled by its <title>.
    EXPECT_EQ(titles("deadnav.epub", velmora::testing::epub3_entries(
                                         files, R"(<li><span>Part</span></li><li><a href="gone.xhtml">G</a></li>)")),
              (Titles{"Title A", "Title B"}));
    // An empty navigation list leads to the spine, and an empty <title> there leads to a numbered
    // title.
    auto untitled = velmora::testing::epub3_entries({{"u.xhtml", xhtml("", "<p>u</p>")}}, "");
    EXPECT_EQ(titles("untitled.epub", untitled), (Titles{"Chapter 1"}));

    // An EPUB 2 book whose NCX is not named, does not parse or leads nowhere is read through its spine.
    auto entries = epub_entries({{"a.xhtml", a}}, {{"A", "a.xhtml"}});
    auto no_toc_attribute = entries;
    // 10 is the length of the attribute with its leading space. The NCX stays in the archive, but
    // the package no longer points to it.
    no_toc_attribute[2].data.replace(no_toc_attribute[2].data.find(" toc=\"ncx\""), 10, "");
    auto broken_ncx = entries;
    // A malformed NCX is passed over in favour of the spine, unlike a malformed container or
    // package, which ends the import with an XML error.
    broken_ncx[3].data = "<ncx";
    EXPECT_EQ(titles("notoc.epub", no_toc_attribute), (Titles{"Title A"}));
    EXPECT_EQ(titles("badncx.epub", broken_ncx), (Titles{"Title A"}));
    EXPECT_EQ(titles("outside.epub", epub_entries({{"a.xhtml", a}}, {{"Up", "../../x.xhtml"}})), (Titles{"Title A"}));
}

// Each book here opens correctly, but neither source leads to a file in the archive, and all of
// them must end in the same full message.
TEST_F(ParsingTest, EpubWithNothingReadableIsAnError) {
    const std::string message = "Invalid EPub: no readable contents: neither its table of contents nor its spine "
                                "names a file that the book holds";
    // 50,000 navPoints nested inside one another, placed within a single top-level point. Code
    // that recursed once per level would need as many stack frames. If the XML parser refuses the
    // depth, the spine is tried next, so the expected message is the same either way.
    std::string deep;
    for (int i = 0; i < 50000; ++i)
        deep += "<navPoint><navLabel><text>x</text></navLabel><content src=\"a.xhtml\"/>";
    for (int i = 0; i < 50000; ++i)
        deep += "</navPoint>";
    // The spine names a file the archive lacks, so only the table of contents could lead anywhere.
    auto with_missing_file = [](std::vector<velmora::testing::ZipEntry> entries) {
        // The content file is the last entry. The list is taken by value, so the removal touches
        // just this copy.
        entries.pop_back();
        return entries;
    };
    auto deep_ncx = with_missing_file(epub_entries({{"a.xhtml", "x"}}, {{"A", "a.xhtml", "", deep}}));
    struct Case {
        const char* name;
        std::vector<velmora::testing::ZipEntry> entries;
    } cases[] = {
        {"no_ncx_no_spine", epub_entries({}, {})},
        {"entries_all_leave_the_archive",
         with_missing_file(epub_entries({{"a.xhtml", "x"}}, {{"Up", "../../../etc/passwd"}, {"Up2", "/../x"}}))},
        {"deep_ncx", deep_ncx},
        {"empty_nav", velmora::testing::epub3_entries({}, "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(epub_error(zip(std::string(c.name) + ".epub", c.entries)), message);
    }
}

// Damage to the parts needed to find the contents is an error with no fallback. The prefix tells
// the stage: opening the file, reading the archive, the structure of the book, or the XML of a
// named part.
TEST_F(ParsingTest, BrokenEpubsFail) {
    auto entries = epub_entries({{"a.xhtml", xhtml("A", "a")}}, {{"A", "a.xhtml"}});
    auto no_container = entries;
    // Entry 1 is the container. Erasing it moves the later entries down by one, so indexes used on
    // the other copies do not apply to this one.
    no_container.erase(no_container.begin() + 1);
    auto bad_container = entries;
    bad_container[1].data = "<container><rootfiles>";
    auto bad_package = entries;
    bad_package[2].data = "<package";
    struct Case {
        const char* name;
        std::string path;
        std::string message;
    } cases[] = {
        {"missing_file", (dir / "none.epub").string(), "I/O Error: No such file or directory (os error 2)"},
        {"not_a_zip", raw("t.epub", "text"), "Archive Error: Not a zip archive"},
        {"no_container", zip("nocontainer.epub", no_container), "Invalid EPub"},
        {"malformed_container", zip("badcontainer.epub", bad_container), "XML Error: META-INF/container.xml: "},
        {"malformed_package", zip("badpackage.epub", bad_package), "XML Error: OEBPS/content.opf: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(epub_error(c.path).starts_with(c.message)) << epub_error(c.path);
    }
}

// The extension is compared without regard to case, and the format is reported along with the
// parsed result.
TEST_F(ParsingTest, FormatIsChosenByTheLastExtension) {
    auto docx_path = zip("book.DOCX", docx_entries(docx_paragraph("a")));
    // The chapter file holds just "x", which is no XHTML document; a file named by the NCX is
    // taken as it is, with its title from the label.
    auto epub_path = zip("book.EPUB", epub_entries({{"a.xhtml", "x"}}, {{"A", "a.xhtml"}}));
    auto docx = files::parse_manuscript_file(docx_path);
    ASSERT_TRUE(docx) << docx.error().message;
    EXPECT_EQ(docx->format, files::ManuscriptFormat::Docx);
    auto epub = files::parse_manuscript_file(epub_path);
    ASSERT_TRUE(epub) << epub.error().message;
    EXPECT_EQ(epub->format, files::ManuscriptFormat::Epub);
    // None of these files exists, so the message shows that the name is judged before the file is
    // opened. ".docx" is a file name without an extension, "book.docx.bak" ends in another one,
    // and in "dir.docx/book" the extension belongs to the folder.
    for (std::string name : {"book.odt", "book", ".docx", "book.docx.bak", "dir.docx/book"}) {
        auto parsed = files::parse_manuscript_file((dir / name).string());
        ASSERT_FALSE(parsed) << name;
        EXPECT_EQ(parsed.error().message, "Unsupported file format") << name;
    }
}

} // namespace

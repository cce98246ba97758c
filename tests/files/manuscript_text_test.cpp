/*
 * Pins the two HTML converters used for export and the way a book's nodes are gathered into a
 * manuscript. The first half is a table that runs each HTML snippet through both converters, which
 * differ on purpose in spacing, entities and trimming. The second half builds books in a test
 * database, exports single nodes through the registered command and calls the compile functions
 * directly to check chapter order and the empty and missing cases.
 */
#include "files/manuscript_text.hpp"
#include "manuscript/fixture.hpp"

#include <gtest/gtest.h>

using namespace velmora;
using files::exporter::html_to_markdown;
using files::exporter::html_to_plaintext_preserve_formatting;

namespace {

struct Conversion {
    // Used as the suffix of the generated test name, so it must be unique in the table and consist
    // of letters, digits and underscores.
    const char* name;
    const char* html;
    const char* markdown;
    const char* plain;
};

class Converters : public ::testing::TestWithParam<Conversion> {};

TEST_P(Converters, GiveTheirFixedForms) {
    EXPECT_EQ(html_to_markdown(GetParam().html), GetParam().markdown);
    EXPECT_EQ(html_to_plaintext_preserve_formatting(GetParam().html), GetParam().plain);
}

// In plain text an exact <p> and </p> each give one newline, so two paragraphs yield
// "\nOne\n\nTwo\n", while <p style="x"> gives none at its start. Markdown trims both ends, Unicode
// spaces included, and cuts longer runs of newlines to two: five breaks become "\n\n" there but
// stay five in plain text. Markdown decodes numeric and named references; plain text knows a short
// list, turns &nbsp; into an ordinary space and leaves &eacute; as written.
INSTANTIATE_TEST_SUITE_P(
    Table, Converters,
    ::testing::Values(
        Conversion{"two_paragraphs", "<p>One</p><p>Two</p>", "One\n\nTwo", "\nOne\n\nTwo\n"},
        Conversion{"heading_then_paragraph", "<h2>Title</h2><p>Body</p>", "## Title\n\nBody", "Title\nBody\n"},
        Conversion{"every_heading_level", "<h1>a</h1><h3>c</h3><h4>d</h4><h5>e</h5><h6>f</h6>",
                   "# a\n### c\n#### d\n##### e\n###### f", "acdef"},
        Conversion{"emphasis", "<p><strong>s</strong> <b>b</b> <em>e</em> <i>i</i> <u>u</u></p>",
                   "**s** **b** *e* *i* _u_", "\ns b e i u\n"},
        Conversion{"unordered_list", "<ul><li>a</li><li>b</li></ul>", "- a\n- b", "ab"},
        Conversion{"ordered_list_same_dashes", "<ol><li>a</li><li>b</li></ol>", "- a\n- b", "ab"},
        Conversion{"paragraph_inside_item", "<ul><li><p>a</p></li></ul>", "- \na", "\na\n"},
        Conversion{"styled_paragraph_loses_opening_break", "<p style=\"x\">Text</p>", "Text", "Text\n"},
        Conversion{"five_breaks", "a<br><br/><br /><br><br>b", "a\n\nb", "a\n\n\n\n\nb"},
        // Markdown shows the characters; one that would read as markup again keeps a backslash.
        Conversion{"escaped_entity_decoded_once", "<p>&amp;lt;</p>", "\\&lt;", "\n&lt;\n"},
        Conversion{"entities", "a&nbsp;b &lt;&gt;&quot;&#39;&amp;&eacute;", "a\u00a0b <>\"'&\u00e9",
                   "a b <>\"'&&eacute;"},
        Conversion{
            "references_in_text",
            "<p>Fish &amp; chips &lt; 3, &lt;b&gt; &lt;&#47;i&gt; &amp;amp &#x1F600;&#233;&#0;&bogus; &apos;</p>",
            "Fish & chips < 3, \\<b> \\</i> &amp \U0001F600\u00e9\uFFFD&bogus; '",
            "\nFish & chips < 3, <b> <&#47;i> &amp &#x1F600;&#233;&#0;&bogus; &apos;\n"},
        Conversion{"links_quotes_code_images",
                   "<blockquote><a href=\"x\">l</a><code>c</code></blockquote><img src=\"i\">", "lc", "lc"},
        Conversion{"upper_case_tags_only_stripped", "<P>a</P><BR>b", "ab", "ab"},
        Conversion{"not_html", "x < y > z", "x  z", "x  z"}, Conversion{"unclosed_angle_kept", "a <b", "a <b", "a <b"},
        Conversion{"unicode_white_space_trimmed", "\u3000<p>\u00a0x\u00a0</p>\u2003", "x",
                   "\u3000\n\u00a0x\u00a0\n\u2003"},
        Conversion{"empty", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

class MarkdownExport : public velmora::testing::ManuscriptTest {
protected:
    void SetUp() override {
        // This override hides the base version, so the base has to be called explicitly, and
        // before registry is dereferenced on the next line.
        ManuscriptTest::SetUp();
        files::register_manuscript_text_commands(*registry);
    }
};

// The title goes out as a level-one heading exactly as stored, without escaping, followed by a
// blank line and the converted content. A node without content still gives the heading and the
// blank line, and a node that is no chapter is exported the same way.
TEST_F(MarkdownExport, NodeTitleThenContent) {
    auto book = new_book();
    auto chapter = new_node(book, "chapter", "# *Odd* title");
    EXPECT_EQ(ok("export_chapter_markdown", {{"nodeId", chapter}}), "# # *Odd* title\n\n");
    exec("UPDATE nodes SET content = ?1 WHERE id = ?2", std::string("<p>One</p><p><em>Two</em></p>"), chapter);
    EXPECT_EQ(ok("export_chapter_markdown", {{"nodeId", chapter}}), "# # *Odd* title\n\nOne\n\n*Two*");
    auto character = new_node(book, "character", "Ann");
    EXPECT_EQ(ok("export_chapter_markdown", {{"nodeId", character}}), "# Ann\n\n");
    EXPECT_EQ(error("export_chapter_markdown", {{"nodeId", "missing"}}), "Query returned no rows");
}

// Chapters come out in a depth-first walk of the outline, siblings by index and then by order of
// creation. An index therefore counts among siblings and not across the book.
TEST_F(MarkdownExport, CompiledManuscriptFollowsTheOutline) {
    auto book = new_book("Compiled");
    auto section = new_node(book, "section", "S", 0);
    auto folder = new_node(book, "section", "F", 1);
    auto late = new_node(book, "chapter", "Late", 5);
    auto nested = new_node(book, "chapter", "Nested", 2, section);
    auto deeper = new_node(book, "chapter", "Deeper", 2, folder);
    new_node(book, "scene", "Scene", 0, nested);
    auto compiled_ids = [&](const std::string& id) {
        auto compiled =
            with_conn([&](database::Connection& conn) { return files::exporter::compile_manuscript(conn, id); });
        EXPECT_TRUE(compiled) << compiled.error().message;
        std::vector<std::string> ids;
        for (const auto& chapter : compiled->chapters)
            ids.push_back(chapter.id);
        return ids;
    };
    // Nested and Deeper both have index 2, but their sections stand at 0 and 1, ahead of Late at
    // 5. The scene below Nested is not listed as a chapter.
    EXPECT_EQ(compiled_ids(book), (std::vector<std::string>{nested, deeper, late}));

    // Two acts of two chapters each: each act's chapters stay together, whatever their indexes say
    // across the book; equal indexes keep the order in which they were made.
    auto acts = new_book("Acts");
    // Act II is created before Act I, so creation order alone would give the wrong result.
    auto act_two = new_node(acts, "section", "Act II", 1);
    auto act_one = new_node(acts, "section", "Act I", 0);
    auto b1 = new_node(acts, "chapter", "b1", 0, act_two);
    auto a2 = new_node(acts, "chapter", "a2", 1, act_one);
    auto b2 = new_node(acts, "chapter", "b2", 1, act_two);
    auto a1 = new_node(acts, "chapter", "a1", 0, act_one);
    auto a1_twin = new_node(acts, "chapter", "a1 twin", 0, act_one);
    // Shares index 1 at the top level with Act II, which was made earlier, so Epilogue follows b1
    // and b2.
    auto epilogue = new_node(acts, "chapter", "Epilogue", 1);
    // A node whose parent is gone stands at the top level; a loop of parents still yields its chapters.
    auto stray = new_node(acts, "chapter", "Stray", 9);
    auto looped = new_node(acts, "chapter", "Looped", 10);
    auto loop_section = new_node(acts, "section", "Loop", 11);
    exec("UPDATE nodes SET parent_id = 'gone' WHERE id = ?1", stray);
    // Looped and Loop become each other's parent, so no walk from the top level reaches them. The
    // chapter must still appear once, after those that were reached, and the walk must end.
    exec("UPDATE nodes SET parent_id = ?1 WHERE id = ?2", loop_section, looped);
    exec("UPDATE nodes SET parent_id = ?1 WHERE id = ?2", looped, loop_section);
    EXPECT_EQ(compiled_ids(acts), (std::vector<std::string>{a1, a1_twin, a2, b1, b2, epilogue, stray, looped}));

    auto empty = new_book("Empty");
    // A note is no chapter, so this book has a node but nothing to compile.
    new_node(empty, "note", "Notes", 0);
    auto none = with_conn([&](database::Connection& conn) { return files::exporter::compile_manuscript(conn, empty); });
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->chapters.empty());
    // The plain compile accepts a book without chapters and returns an empty list; the variant for
    // export turns the same book into an error. An unknown book id is an error already in the
    // plain one.
    auto refused = with_conn(
        [&](database::Connection& conn) { return files::exporter::compile_manuscript_for_export(conn, empty); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Nothing to export: the book has no chapters");
    auto missing =
        with_conn([&](database::Connection& conn) { return files::exporter::compile_manuscript(conn, "x"); });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Query returned no rows");
}

} // namespace

/*
 * Checks the conversion of chapter HTML into a strict XHTML body and the building of a whole EPUB
 * chapter around it. The first test runs a table of inputs through html_to_xhtml_body, compares
 * each result exactly, and then parses it. The second gives epub_chapter_document a hostile title
 * and a cut-off body and looks for exact pieces of the output. Both rely on well_formed, which
 * uses libxml2 as an independent judge of the markup.
 */
#include "files/epub_export.hpp"
#include "files/xhtml_body.hpp"

#include <gtest/gtest.h>
#include <libxml/parser.h>

using namespace velmora;

namespace {

// True when libxml2 reads the text as a well-formed XML document.
bool well_formed(const std::string& xml) {
    // Without the recover option libxml2 returns null for malformed input, so null is the answer
    // looked for here. The other options forbid network loads and keep parse errors off the
    // console.
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "chapter.xhtml", "UTF-8",
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc)
        return false;
    // The parsed tree belongs to the caller and has to be freed by hand.
    xmlFreeDoc(doc);
    return true;
}

} // namespace

TEST(XhtmlBody, FitsChapterHtmlToXhtml) {
    struct Case {
        const char* name;
        std::string html;
        // Compared byte for byte, so even attribute order counts: the links case expects title
        // before href.
        std::string xhtml;
    };
    // In the unclosed tags case the paragraph ends while b and i are still open, so both are
    // opened again around "two", which then gets a div because it stands at the top level. Some
    // inputs are split into adjacent literals because a hex escape takes in every hex digit after
    // it: \x01 followed directly by b would be read as \x1b.
    std::vector<Case> cases = {
        {"paragraphs stay", "<p>One</p><p>Two</p>", "<p>One</p><p>Two</p>"},
        {"void elements closed", "<p>a<br>b</p><hr>", "<p>a<br/>b</p><hr/>"},
        {"entities become characters", "<p>a&nbsp;b &amp; c &lt;d&gt; &eacute;</p>",
         "<p>a\u00a0b &amp; c &lt;d&gt; \u00e9</p>"},
        {"unclosed tags repaired", "<p>one <b>bold <i>both</p>two",
         "<p>one <b>bold <i>both</i></b></p><div><b><i>two</i></b></div>"},
        {"stray top-level text wrapped", "plain <em>text</em><p>p</p>tail",
         "<div>plain <em>text</em></div><p>p</p><div>tail</div>"},
        {"elements outside XHTML 1.1 mapped", "<p><u>u</u><s>s</s><mark>m</mark></p><section><p>x</p></section>",
         "<p><span style=\"text-decoration: underline\">u</span><del>s</del><span>m</span></p><div><p>x</p></div>"},
        {"block inside inline becomes span", "<span><div>d</div></span>", "<div><span><span>d</span></span></div>"},
        {"list children wrapped", "<ul>text<li>a</li><p>b</p></ul>",
         "<ul><li>text</li><li>a</li><li><p>b</p></li></ul>"},
        {"empty containers left out", "<ul> </ul><ol></ol><blockquote> </blockquote><table></table><dl></dl>", ""},
        {"quote holds blocks only", "<blockquote>said <p>so</p></blockquote>",
         "<blockquote><div>said </div><p>so</p></blockquote>"},
        {"item outside a list", "<li>loose</li>", "<div>loose</div>"},
        {"table ordered head, foot, body",
         "<table><caption>c</caption><tbody><tr><td colspan=\"2\">1</td></tr></tbody><tfoot><tr><td>f</td></tr></tfoot>"
         "<thead><tr><th>h</th></tr></thead></table>",
         "<table><caption>c</caption><thead><tr><th>h</th></tr></thead><tfoot><tr><td>f</td></tr></tfoot>"
         "<tbody><tr><td colspan=\"2\">1</td></tr></tbody></table>"},
        {"table head alone becomes the body", "<table><thead><tr><th>h</th></tr></thead></table>",
         "<table><tbody><tr><th>h</th></tr></tbody></table>"},
        {"image becomes its text", "<p>see <img src=\"https://x/y.png\" alt=\"a map\"> here</p>",
         "<p>see a map here</p>"},
        {"links keep web addresses only",
         "<p><a href=\"https://a.example/?q=1&amp;r=2\" title=\"t\">w</a><a href=\"chapter2.html\">r</a>"
         "<a href=\"javascript:x()\">j</a></p>",
         "<p><a title=\"t\" href=\"https://a.example/?q=1&amp;r=2\">w</a><a>r</a><a>j</a></p>"},
        {"other attributes dropped", "<p class=\"c\" style=\"color:red\" onclick=\"x()\" id=\"1\">p</p>", "<p>p</p>"},
        {"script, style and comments go", "<p>a<script>evil()</script><style>p{}</style><!-- c -->b</p>", "<p>ab</p>"},
        {"unknown elements keep their content", "<custom-tag><p>inside</p></custom-tag>", "<p>inside</p>"},
        {"characters XML forbids replaced",
         "<p>a\x01"
         "b\xef\xbf\xbf"
         "c</p>",
         "<p>a\ufffdb\ufffdc</p>"},
        {"invalid bytes become replacement characters",
         "<p>a\xff"
         "b</p>",
         "<p>a\ufffdb</p>"},
    };
    for (const auto& c : cases) {
        auto xhtml = files::html_to_xhtml_body(c.html);
        EXPECT_EQ(xhtml, c.xhtml) << c.name;
        // A fragment may have several top-level elements or none, while XML demands exactly one
        // root. The added body element supplies it, even for the empty result.
        EXPECT_TRUE(well_formed("<body>" + xhtml + "</body>")) << c.name;
    }
}

TEST(XhtmlBody, ChapterDocumentIsWellFormedWhateverTheTitleAndContent) {
    // The title mixes markup characters, quotes and a control character, and the body's closing
    // tag lacks its final bracket.
    auto doc = files::exporter::epub_chapter_document("Fish & <Chips> \"1\"\x01", "<p>x</p");
    EXPECT_TRUE(well_formed(doc)) << doc;
    // The control character is dropped from the title here, whereas in body text it becomes
    // U+FFFD.
    EXPECT_NE(doc.find("<title>Fish &amp; &lt;Chips&gt; &quot;1&quot;</title>"), std::string::npos);
    // The match runs on to the end of the document, which also shows that the repaired body
    // follows the heading directly.
    EXPECT_NE(doc.find("<h1>Fish &amp; &lt;Chips&gt; &quot;1&quot;</h1><p>x</p></body></html>"), std::string::npos);
    // The style block keeps its rules, lines and indentation, with the type XHTML requires.
    EXPECT_EQ(files::exporter::epub_chapter_style.size(), 276u + std::string_view(" type=\"text/css\"").size());
}

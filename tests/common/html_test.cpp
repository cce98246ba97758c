/*
 * Pins down how the HTML wrapper builds its tree, escapes text and copes with hostile nesting.
 * Small inputs check names, namespaces and the elements a parser adds by itself. Generated inputs
 * with thousands of open tags check that depth stays bounded while the text survives in order, and
 * that a fragment parsed in parts yields the same text and top-level count as one parsed whole.
 */
#include "common/html.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace velmora;

TEST(Html, FragmentNodesHangUnderTheRootAsABrowserBuildsThem) {
    auto doc = html::Document::parse_fragment("<P Title=\"a&amp;b\">x<my-el>y</my-el></p><!--c--><svg><a>z</a></svg>");
    auto nodes = doc.root().children();
    ASSERT_EQ(nodes.size(), 3u);
    // Tag and attribute names of HTML elements come out in lower case, and entities in attribute
    // values are decoded.
    EXPECT_EQ(nodes[0].name(), "p");
    EXPECT_TRUE(nodes[0].is_html_element());
    EXPECT_EQ(nodes[0].attribute("title"), "a&b");
    EXPECT_EQ(nodes[0].children()[1].name(), "my-el");
    EXPECT_EQ(nodes[0].text_content(), "xy");
    EXPECT_EQ(nodes[1].kind(), html::NodeKind::Comment);
    EXPECT_EQ(nodes[1].text(), "c");
    EXPECT_EQ(nodes[2].name(), "svg");
    // Inside `<svg>` an `<a>` belongs to the SVG namespace, so the name alone does not tell
    // whether a node is an HTML element.
    EXPECT_FALSE(nodes[2].children()[0].is_html_element());
}

TEST(Html, WholeDocumentHasHeadAndBody) {
    // The input has no html, head or body tag; the parser supplies them and puts the title in the
    // head and the paragraph in the body.
    auto doc = html::Document::parse("<title>T</title><p>b");
    auto root = doc.root();
    EXPECT_EQ(root.name(), "html");
    auto parts = root.children();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].name(), "head");
    EXPECT_EQ(parts[1].text_content(), "b");
}

TEST(Html, EscapesForTextAndAttributes) {
    std::string text, attr;
    // The bytes C2 A0 are a no-break space in UTF-8, which both functions write as `&nbsp;`. They
    // differ in the double quote, which is escaped only for attributes.
    html::append_escaped_text(text, "a&b<c>\"d\xC2\xA0");
    html::append_escaped_attribute(attr, "a&b<c>\"d\xC2\xA0");
    EXPECT_EQ(text, "a&amp;b&lt;c&gt;\"d&nbsp;");
    EXPECT_EQ(attr, "a&amp;b&lt;c&gt;&quot;d&nbsp;");
    EXPECT_TRUE(html::is_void_element("img"));
    EXPECT_FALSE(html::is_void_element("p"));
}

namespace {

// Depth of the deepest element below `node`, walked without recursion.
std::size_t element_depth(html::NodeRef node) {
    std::size_t deepest = 0;
    std::vector<std::pair<html::NodeRef, std::size_t>> pending{{node, 0}};
    while (!pending.empty()) {
        // Copies the entry, because pop_back() destroys the original. The start node counts as
        // depth 0, so a tree with one element below it has depth 1.
        auto [current, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        for (auto child : current.children())
            if (child.is_element())
                pending.emplace_back(child, depth + 1);
    }
    return deepest;
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

} // namespace

// Tag bombs and deep nesting are flattened past html::max_nesting before the tree is built; every
// character of text stays, in order.
TEST(Html, NestingIsBoundedAndTheTextKept) {
    struct Case {
        const char* name;
        std::string html;
        std::string text;
    };
    const std::size_t n = 20000;
    std::string ids;
    // A different id on each `<b>` makes them distinct formatting elements. HTML parsing reopens
    // at most three identical ones, so without the ids this input would not pile up.
    for (std::size_t i = 0; i < n; ++i)
        ids += "<div><b id=" + std::to_string(i) + ">x</div>";
    const Case cases[] = {
        {"unclosed spans", repeat("<span>x", n), repeat("x", n)},
        {"nested divs", repeat("<div>x", n) + repeat("</div>", n) + "<p>after</p>", repeat("x", n) + "after"},
        {"misnested formatting", repeat("<b><div>x</b>", n), repeat("x", n)},
        {"reopened formatting", ids, repeat("x", n)},
        {"nested tables", repeat("<table><td>x", n), repeat("x", n)},
        {"unclosed items", "<ul>" + repeat("<li><p>x", n), repeat("x", n)},
        {"svg", repeat("<svg><g>x", n), repeat("x", n)},
        {"text that looks like a tag", repeat("<i>", n) + "a<<i>b<<i>!--c", "a<b<!--c"},
    };
    for (const auto& c : cases) {
        auto doc = html::Document::parse_fragment(c.html);
        EXPECT_LE(element_depth(doc.root()), html::max_nesting + 2) << c.name;
        EXPECT_EQ(doc.root().text_content(), c.text) << c.name;
    }
    // The text after the deep part is back at the top; items closed by the next one are not nesting.
    auto doc = html::Document::parse_fragment(cases[1].html);
    // Cases are picked by position here: 1 is the nested divs and 5 the unclosed items, so a new
    // row must not shift them.
    EXPECT_EQ(doc.root().children().back().name(), "p");
    // Each `<li>` closes the one before it, so all n items are siblings under the one list and
    // none is flattened away.
    EXPECT_EQ(html::Document::parse_fragment(cases[5].html).root().children().front().children().size(), n);
}

TEST(Html, NestingWithinTheBoundIsKept) {
    const std::size_t depth = html::max_nesting - 1;
    auto doc = html::Document::parse_fragment(repeat("<div>", depth) + "<script>" + repeat("<div>", 1000) +
                                              "</script>" + repeat("</div>", depth) + "<ul><li>a<li>b</ul>");
    // Measured from the outermost div, which counts as 0: the innermost div is at depth - 1 and
    // the script element inside it makes up the last level.
    EXPECT_EQ(element_depth(doc.root().children().front()), depth); // the script's text is no markup
    EXPECT_EQ(doc.root().children().back().children().size(), 2u);
    auto whole = html::Document::parse("<!DOCTYPE html><title>t</title>" + repeat("<div>", depth) + "x");
    EXPECT_EQ(whole.root().text_content(), "tx");
}

// Parts are cut only where nothing is open, so parsing them one by one builds the same nodes.
TEST(Html, FragmentPartsParseLikeTheWhole) {
    // The tags balance: 300 divs and the one after `a<` make 301, matching the 301 end tags. The
    // repeated paragraphs and lists that follow therefore start at top level and offer places to
    // cut.
    const std::string chapter = repeat("<div>", 300) + "a<<div>b" + repeat("</div>", 301) +
                                repeat("<p>a <b>bold <i>both</i></b> &amp; text</p><ul><li>x<li>y</ul>\n", 2000) +
                                "<b>left open<p>" + repeat("<div>deep</div>", 200) + repeat("<i>", 300) + "end";
    std::vector<std::string> texts;
    std::size_t top_level = 0;
    html::Document::parse_fragment_in_parts(chapter, 4096, [&](const html::Document& part) {
        texts.push_back(part.root().text_content());
        top_level += part.root().children().size();
        EXPECT_LE(element_depth(part.root()), html::max_nesting + 2);
    });
    // Without many parts the comparison below would only set the whole against itself.
    ASSERT_GT(texts.size(), 10u);
    auto whole = html::Document::parse_fragment(chapter);
    std::string text;
    for (const auto& part : texts)
        text += part;
    EXPECT_EQ(text, whole.root().text_content());
    EXPECT_EQ(top_level, whole.root().children().size());
    // After the unclosed <b> nothing is top level any more: the rest stays in one part.
    EXPECT_NE(texts.back().find("left open"), std::string::npos);
    std::size_t parts = 0;
    // These 70,000 characters are far above the part size, but no span is ever closed, so there is
    // no place to cut and one part comes out.
    html::Document::parse_fragment_in_parts(repeat("<span>x", 10000), 4096, [&](const html::Document&) { ++parts; });
    EXPECT_EQ(parts, 1u);
}

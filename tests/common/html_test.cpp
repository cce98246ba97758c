#include "common/html.hpp"

#include <gtest/gtest.h>

using namespace velmora;

TEST(Html, FragmentNodesHangUnderTheRootAsABrowserBuildsThem) {
    auto doc = html::Document::parse_fragment("<P Title=\"a&amp;b\">x<my-el>y</my-el></p><!--c--><svg><a>z</a></svg>");
    auto nodes = doc.root().children();
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].name(), "p");
    EXPECT_TRUE(nodes[0].is_html_element());
    EXPECT_EQ(nodes[0].attribute("title"), "a&b");
    EXPECT_EQ(nodes[0].children()[1].name(), "my-el");
    EXPECT_EQ(nodes[0].text_content(), "xy");
    EXPECT_EQ(nodes[1].kind(), html::NodeKind::Comment);
    EXPECT_EQ(nodes[1].text(), "c");
    EXPECT_EQ(nodes[2].name(), "svg");
    EXPECT_FALSE(nodes[2].children()[0].is_html_element());
}

TEST(Html, WholeDocumentHasHeadAndBody) {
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
    html::append_escaped_text(text, "a&b<c>\"d\xC2\xA0");
    html::append_escaped_attribute(attr, "a&b<c>\"d\xC2\xA0");
    EXPECT_EQ(text, "a&amp;b&lt;c&gt;\"d&nbsp;");
    EXPECT_EQ(attr, "a&amp;b&lt;c&gt;&quot;d&nbsp;");
    EXPECT_TRUE(html::is_void_element("img"));
    EXPECT_FALSE(html::is_void_element("p"));
}

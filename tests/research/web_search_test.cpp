#include "fixture.hpp"

#include "research/charset.hpp"
#include "research/web_search.hpp"

namespace velmora::testing {

namespace {

using research::extract_ddg_url;
using research::is_valid_result_url;

TEST(ResultLinks, DecodeTheEngineTargetOrTakeAPlainAddress) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"//duckduckgo.com/l/?uddg=https%3A%2F%2Fexample.com%2Fa%3Fb%3Dc&rut=9", "https://example.com/a?b=c"},
        {"/l/?kh=-1&uddg=https%3a%2f%2fexample.com%2F", "https://example.com/"}, // lower-case escapes
        {"/l/?uddg=https://example.com/100%", "https://example.com/100%"},       // a lone "%" stays
        {"/l/?uddg=https://example.com/%zz+x", "https://example.com/%zz+x"},     // so do "%zz" and "+"
        {"/l/?uddg=%C3%A9t%C3%A9", "été"},
        {"/l/?uddg=https%3A%2F%2Fexample.com%2F%FF", std::nullopt}, // not UTF-8: dropped, href not tried
        {"https://example.com/page", "https://example.com/page"},
        {"http://example.com/", "http://example.com/"},
        {"//example.com/page", std::nullopt},
        {"/relative", std::nullopt},
        {"", std::nullopt},
    };
    for (auto& [href, url] : cases)
        EXPECT_EQ(extract_ddg_url(href), url) << href;
}

TEST(ResultLinks, BlockedDomainsAndOtherSchemesAreNoResults) {
    auto blocked = research::SearchSettings::defaults().blocked_domains;
    ASSERT_EQ(blocked, (std::vector<std::string>{"duckduckgo.com", "doubleclick.net", "googlesyndication.com",
                                                 "googleadservices.com"}));
    const std::pair<std::string, bool> cases[] = {
        {"https://example.com/", true},
        {"http://example.com/", true},
        {"https://example.com/?from=duckduckgo.com", false}, // anywhere, the query too
        {"https://ad.doubleclick.net/x", false},
        {"https://tpc.googlesyndication.com/x", false},
        {"https://www.googleadservices.com/x", false},
        {"https://DuckDuckGo.com/", true}, // compared as written
        {"ftp://example.com/", false},
        {"file:///etc/passwd", false},
        {"HTTPS://example.com/", false},
        {"http:/", false},
    };
    for (auto& [url, valid] : cases)
        EXPECT_EQ(is_valid_result_url(url, blocked), valid) << url;
}

TEST(Charset, DecodesByMarkThenLabelThenUtf8) {
    struct Case {
        std::string body;
        std::optional<std::string> content_type;
        std::string text;
    };
    const Case cases[] = {
        {"caf\xC3\xA9", std::nullopt, "café"},
        {"caf\xE9", "text/html; charset=ISO-8859-1", "café"},
        {"caf\xE9", "text/html;charset=\"latin1\"", "café"},
        {"\x80", "text/html; charset=us-ascii", "€"}, // old labels mean windows-1252
        {"caf\xE9", "text/html; charset=no-such-label", "caf\uFFFD"},
        {"caf\xE9", "text/html", "caf\uFFFD"},
        {"\xEF\xBB\xBF"
         "caf\xC3\xA9",
         "text/html; charset=iso-8859-1", "café"}, // the mark decides
        {std::string("\xFF\xFE"
                     "c\0a\0f\0\xE9\0",
                     10),
         "text/html; charset=utf-8", "café"},
        {std::string("\xFE\xFF\0c\0a\0f\0\xE9", 10), std::nullopt, "café"},
        {std::string("\xFF\xFE"
                     "a\0\x00\xD8"
                     "b\0",
                     8),
         std::nullopt, "a\uFFFDb"}, // lone surrogate
        {"\xD0\xBF\xD1", "text/html; charset=utf-8", "п\uFFFD"},
        {"\xEF\xF0\xE8", "text/html; charset=windows-1251", "при"},
        {"\x82\xA0", "text/html; charset=shift_jis", "あ"},
    };
    for (auto& c : cases)
        EXPECT_EQ(research::decode_body(c.body, c.content_type), c.text) << c.content_type.value_or("(none)");
}

class HtmlSearch : public ResearchTest {
protected:
    Result<std::vector<std::string>> search_for(std::string_view query) {
        return research::search_ddg_html(query, services.search());
    }
};

TEST_F(HtmlSearch, TakesTheFirstThreeUsableLinksInPageOrder) {
    auto urls = search_for("harbour history");
    ASSERT_TRUE(urls) << urls.error().message;
    EXPECT_EQ(*urls, (std::vector<std::string>{page("article"), page("words-199"), page("words-200")}));
    ASSERT_EQ(search.requests().size(), 1u);
    EXPECT_EQ(search.requests()[0].target, "/html/?q=harbour%20history");

    // Byte by byte: spaces, quotes and each byte of a letter outside ASCII.
    ASSERT_TRUE(search_for("say \"h\u00E9llo\" it's a~b_c.d-e"));
    EXPECT_EQ(search.requests().back().target, "/html/?q=say%20%22h%C3%A9llo%22%20it%27s%20a~b_c.d-e");
}

TEST_F(HtmlSearch, DecodesThePageByItsCharsetOrMark) {
    search.variant(FakeSearch::Variant::Latin1, web.base());
    auto latin1 = search_for("café");
    ASSERT_TRUE(latin1) << latin1.error().message;
    EXPECT_EQ(*latin1, std::vector<std::string>{page("latin1?q=café")});

    search.variant(FakeSearch::Variant::Utf16, web.base());
    auto utf16 = search_for("x");
    ASSERT_TRUE(utf16) << utf16.error().message;
    EXPECT_EQ(*utf16, std::vector<std::string>{page("article")});
}

TEST_F(HtmlSearch, FailsWithTheQueryWhenNoLinkIsUsable) {
    for (auto variant : {FakeSearch::Variant::Ads, FakeSearch::Variant::Error}) {
        search.variant(variant, web.base());
        auto urls = search_for("jewels of \"Old\" Lisbon");
        ASSERT_FALSE(urls);
        EXPECT_EQ(urls.error().message, "No search results found for query: jewels of \"Old\" Lisbon");
    }
    services.search().html_base = "http://127.0.0.1:1";
    auto closed = search_for("x");
    ASSERT_FALSE(closed);
    EXPECT_TRUE(closed.error().message.starts_with("Failed to fetch DuckDuckGo: ")) << closed.error().message;
}

} // namespace

} // namespace velmora::testing

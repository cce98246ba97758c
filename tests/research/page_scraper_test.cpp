/*
 * Checks how one web page becomes a research source, from the small text helpers up to the whole
 * step. PageStep runs research_url against the loopback fakes: the page is fetched, a hidden
 * window is tried if the text is short, pages still too short are dropped, and the local model
 * then writes a summary that can also reject the page. Size and address limits are checked on
 * try_http_scraping directly, where the test chooses the permitted reach itself. Tests change the
 * services, the scripted windows or the model's replies before a step, since each step runs with
 * them as they then stand.
 */
#include "fixture.hpp"

#include "common/unicode.hpp"
#include "research/page_scraper.hpp"
#include "research/web_search.hpp"

namespace velmora::testing {

namespace {

using research::count_words;
using research::research_url;
using research::UrlStep;

TEST(WordCount, SplitsAtEveryRunOfUnicodeWhiteSpace) {
    // Some literals are split after a \x escape because the escape takes every hex digit that
    // follows: "\x0Be" would be read as one escape, not as a vertical tab and an e. The long case
    // then counts a, b, c, d, e and f as 6 words.
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0},
        {" \t\n ", 0},
        {"  one  two ", 2},
        {"a\tb\nc\r\nd\x0B"
         "e\x0C"
         "f",
         6},
        {"no\u00A0break", 2}, // no-break space
        {"ideographic\u3000space", 2},
        {"next\u0085line", 2},
        {"zero\u200Bwidth", 1}, // not White_Space
        {"bad\xFF"
         "byte",
         1}, // an invalid byte is no space
    };
    for (auto& [text, words] : cases)
        EXPECT_EQ(count_words(text), words) << text;
    // The kept words are joined by single spaces whatever stood between them, and a text with
    // fewer words than asked for is returned whole.
    EXPECT_EQ(research::first_words("a\n b\t\tc  d", 3), "a b c");
    EXPECT_EQ(research::first_words(" a ", 3), "a");
}

// "Untitled" stands for a missing title element; an element that is present but empty gives an
// empty title.
TEST(TitleExtraction, TakesTheFirstTitleTrimmedOrUntitled) {
    const std::pair<std::string, std::string> cases[] = {
        {"<html><head><title>  The Harbour \n</title></head></html>", "The Harbour"},
        {"<title></title><p>text</p>", ""},
        {"<p>no title here</p>", "Untitled"},
        {"<title>First</title><title>Second</title>", "First"},
        {"<title>Fish &amp; Chips</title>", "Fish & Chips"},
    };
    for (auto& [html, title] : cases)
        EXPECT_EQ(research::extract_title_from_html(html), title) << html;
}

class PageStep : public ResearchTest {
protected:
    void SetUp() override {
        ResearchTest::SetUp();
        use_ollama();
    }
    // The query is the same for all steps, so differences between results come from the page, the
    // windows and the model's replies.
    Result<research::ResearchSource> step(const std::string& url) {
        return research_url(UrlStep{url, 0, 1, "harbour history", std::nullopt}, services.get());
    }
};

TEST_F(PageStep, TheWindowIsTriedBelowTwoHundredWordsAndWinsOnlyWithMore) {
    struct Case {
        std::string page;
        std::optional<std::size_t> window_words; // none: the window fails
        bool window_asked;
        std::size_t final_words;
        std::string title;
    };
    // The first case scripts a 400-word window that would win if it were asked, so a result of 200
    // words shows that it was not. The 10-word window is asked but loses, and the page passes with
    // exactly 50 words.
    const Case cases[] = {
        {"words-200", 400, false, 200, "Words 200"}, {"words-199", std::nullopt, true, 199, "Words 199"},
        {"words-199", 199, true, 199, "Words 199"}, // a tie keeps the page's own text
        {"words-199", 200, true, 200, "Window"},    // one more word replaces it, title included
        {"words-50", 10, true, 50, "Words 50"},
    };
    for (auto& c : cases) {
        // Also empties the list of windows asked for; otherwise the count checked below would add
        // up over the cases.
        windows.clear();
        if (c.window_words)
            window_shows(c.page, *c.window_words);
        auto source = step(page(c.page));
        ASSERT_TRUE(source) << c.page << ": " << source.error().message;
        EXPECT_EQ(windows.asked().size(), c.window_asked ? 1u : 0u) << c.page;
        EXPECT_EQ(count_words(source->raw_content), c.final_words) << c.page;
        EXPECT_EQ(source->title, c.title) << c.page;
        EXPECT_EQ(source->url, page(c.page));
        EXPECT_TRUE(source->is_quality);
        EXPECT_EQ(source->source_type, "web");
        // The summary names the first word and the word count of the text the model was given.
        // When the window wins it reads "Summary of window (200 words).", which shows that the
        // summary was made from the text that was kept.
        auto first_word = source->raw_content.substr(0, source->raw_content.find(' '));
        EXPECT_EQ(source->summary, "Summary of " + first_word + " (" + std::to_string(c.final_words) + " words).");
    }
}

TEST_F(PageStep, ShortPagesAndUnreachablePagesEndTheStep) {
    // One word below the 50 that pass in the test above. No window is scripted, so nothing longer
    // can replace the page's text.
    auto short_page = step(page("words-49"));
    ASSERT_FALSE(short_page);
    EXPECT_EQ(short_page.error().message, "Content too short");

    // Both the fetch and the window fail: the window's error is the step's.
    std::string closed = "http://127.0.0.1:1/gone";
    auto unreachable = step(closed);
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().message, "Scraping failed: Scraping timeout after 15 seconds for URL: " + closed);
    windows.script(closed, fail("Scraping failed: {\"error\":\"Error: page broke\"}"));
    // The step puts its own prefix before the window's error whatever that says, so the prefix
    // appears twice here.
    EXPECT_EQ(step(closed).error().message, "Scraping failed: Scraping failed: {\"error\":\"Error: page broke\"}");

    // Only web pages are fetched or opened.
    windows.clear();
    for (std::string url : {"file:///etc/passwd", "ftp://example.test/a", "javascript:alert(1)"}) {
        auto refused = step(url);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "Scraping failed: only http and https pages are fetched");
    }
    // A failed fetch is normally followed by a window, so the empty list shows that the scheme is
    // refused before that fallback.
    EXPECT_TRUE(windows.asked().empty());

    // A scheme in capitals is still a web page.
    auto capitals = page("words-200");
    capitals.replace(0, 4, "HTTP");
    auto fetched = step(capitals);
    ASSERT_TRUE(fetched) << fetched.error().message;
    EXPECT_EQ(count_words(fetched->raw_content), 200u);
}

TEST_F(PageStep, ErrorPagesOddCharsetsAndHostileBodiesAreRead) {
    // An error page with enough words is used like any other page.
    auto not_found = step(page("not-found"));
    ASSERT_TRUE(not_found) << not_found.error().message;
    EXPECT_EQ(count_words(not_found->raw_content), 300u);

    // The title and text are compared with UTF-8 literals, so the page's bytes must have been
    // converted from its own charset.
    auto latin1 = step(page("latin1"));
    ASSERT_TRUE(latin1) << latin1.error().message;
    EXPECT_EQ(latin1->title, "Café");
    EXPECT_TRUE(latin1->raw_content.starts_with("café w0")) << latin1->raw_content.substr(0, 40);

    auto nested = step(page("nested"));
    ASSERT_TRUE(nested) << nested.error().message;
    EXPECT_EQ(count_words(nested->raw_content), 300u);

    // 50 MB arrive; only the first 10 MiB are read.
    auto huge = research::try_http_scraping(page("huge"), std::chrono::seconds(60), http::Reach::PublicOrLoopback);
    ASSERT_TRUE(huge) << huge.error().message;
    // The two bounds go together: the upper one shows that the body was cut, the lower one that
    // the part read before the cut was kept and not thrown away. The text is smaller than the body
    // it came from, hence no exact size.
    EXPECT_LT(huge->content.size(), research::page_body_limit);
    EXPECT_GT(huge->content.size(), research::page_body_limit / 2);
}

// Result pages on this machine, link-local or private addresses are never fetched: the address connected
// to decides, so a name counts as what it resolves to.
TEST_F(PageStep, PagesAtLoopbackLinkLocalOrPrivateAddressesAreNotFetched) {
    const std::string refused = " is an address of this machine or of a private network, which outside content "
                                "may not reach";
    const std::pair<std::string, std::string> cases[] = {
        {"http://10.0.0.7/page", "10.0.0.7"},
        {"http://169.254.169.254/latest/meta-data/", "169.254.169.254"},
        {"http://[fd12::1]/page", "fd12::1"},
        {"http://[::ffff:192.168.1.1]/page", "::ffff:192.168.1.1"},
    };
    for (auto& [url, address] : cases) {
        // Even the wider reach, which admits loopback for the fakes, must refuse these addresses.
        // The message gives an IPv6 address without the URL's brackets and leaves a mapped IPv4
        // address in its mapped form.
        auto fetched = research::try_http_scraping(url, std::chrono::seconds(5), http::Reach::PublicOrLoopback);
        ASSERT_FALSE(fetched) << url;
        EXPECT_EQ(fetched.error().message, "HTTP request failed: error sending request: " + address + refused);
    }

    // Without the tests' allowance the fake's own pages are on this machine: none is asked for.
    services->allow_loopback_fetch = false;
    // The reach is passed in here, so the flag cleared above matters for the step() calls that
    // follow.
    auto local = research::try_http_scraping(page("article"), std::chrono::seconds(5), http::Reach::Public);
    ASSERT_FALSE(local);
    EXPECT_EQ(local.error().message, "HTTP request failed: error sending request: 127.0.0.1" + refused);
    EXPECT_FALSE(step(page("article")));
    auto named = page("article");
    named.replace(named.find("127.0.0.1"), 9, "localhost");
    EXPECT_FALSE(step(named));
    EXPECT_TRUE(web.requests().empty());
}

TEST_F(PageStep, SummariesThatSayNotRelevantDropThePage) {
    // Phrases such as "not relevant" or "irrelevant" drop the page wherever they stand and in any
    // case. The form with an underscore counts at the start alone, so "Mostly NOT_RELEVANT" is
    // kept.
    const std::pair<std::string, bool> cases[] = {
        {"NOT_RELEVANT", true},
        {"not_relevant: nothing here", true},
        {"The harbour's paint colours are irrelevant to the plot.", true},
        {"This page is NOT RELEVANT.", true},
        {"It is not related to harbours.", true},
        {"The page does not contain dates.", true},
        {"Mostly NOT_RELEVANT", false}, // only a leading marker counts
        {"A clear summary of the harbour's history.", false},
    };
    for (auto& [summary, dropped] : cases) {
        // The padding shows that the reply is trimmed first: a marker after spaces still counts as
        // leading, and a kept summary is stored without them.
        ollama.reply_with({"  " + summary + "\n"});
        auto source = step(page("article"));
        if (dropped) {
            ASSERT_FALSE(source) << summary;
            EXPECT_EQ(source.error().message, "Not relevant") << summary;
        } else {
            ASSERT_TRUE(source) << summary;
            EXPECT_EQ(source->summary, summary);
        }
    }
}

TEST_F(PageStep, WithoutAProviderThePageKeepsItsFirstFiveHundredCharacters) {
    // With no settings row there is no provider to ask, which the empty list of model requests at
    // the end confirms.
    exec("DELETE FROM llm_settings");
    auto source = step(page("article"));
    ASSERT_TRUE(source) << source.error().message;
    EXPECT_EQ(source->summary, std::string(unicode::first_characters(source->raw_content, 500)) + "...");
    // Not tested for relevance: the marker's page is kept.
    auto marked = step(page("irrelevant"));
    ASSERT_TRUE(marked) << marked.error().message;
    auto fifty = step(page("words-50"));
    ASSERT_TRUE(fifty);
    // The dots are added even when the text is shorter than 500 characters and nothing was cut.
    EXPECT_EQ(fifty->summary, fifty->raw_content + "...");
    EXPECT_TRUE(ollama.requests().empty());
}

} // namespace

} // namespace velmora::testing

/*
 * Runs the whole research command and checks the sources or the error it returns. A run refines
 * the query with the model, lets a routing reply choose between a web search and the model's own
 * knowledge, and for the web turns the pages found into sources. With a session the cloud is asked
 * first for both, and the local model or the search page takes over when it fails. The fakes
 * record their requests, so the tests judge a run both by its answer and by who was asked. Many of
 * them clear those records between runs, because counts and emptiness are checked for one run at a
 * time.
 */
#include "fixture.hpp"

#include "cloud/api_client.hpp"
#include "cloud/auth_manager.hpp"

namespace velmora::testing {

namespace {

class ResearchRun : public ResearchTest {
protected:
    // The base class must be set up first, because it creates the services that are changed here.
    // No session is held yet, so runs stay with the local fakes until sign_in().
    void SetUp() override {
        ResearchTest::SetUp();
        use_ollama();
        book = new_book("The Harbour");
        // The cloud API at its fake, for the runs that hold a session.
        services->api = cloud::APIClient(cloud.base());
    }

    json::ordered run(const std::string& query, const std::string& book_id) {
        return ok("run_research_task", {{"query", query}, {"bookId", book_id}});
    }
    // Keeps order and duplicates, so comparing the result checks both.
    std::vector<std::string> urls_of(const json::ordered& sources) {
        std::vector<std::string> urls;
        for (auto& source : sources)
            urls.push_back(source["url"].get<std::string>());
        return urls;
    }
    // The fake cloud and the auth service need the same token: the one has to accept what the
    // other sends.
    void sign_in() {
        cloud.accept_token("session-1");
        services->auth->set_jwt("session-1");
    }
    // The prompts the local model received that hold `marker`.
    std::vector<std::string> prompts_with(std::string_view marker) {
        // Refinement, routing, summary and knowledge prompts all reach the same endpoint, so a
        // phrase from the template is what tells them apart.
        std::vector<std::string> out;
        for (auto& request : ollama.requests()) {
            auto prompt = json::parse(request.body)->at("prompt").get<std::string>();
            if (prompt.find(marker) != std::string::npos)
                out.push_back(prompt);
        }
        return out;
    }

    FakeCloud cloud;
    std::string book;
};

TEST_F(ResearchRun, AWebRunReturnsTheSurvivingPagesInUrlOrder) {
    auto sources = run("harbour history", book);
    // The refined query (quotes stripped) is what the engine is asked.
    EXPECT_EQ(search.requests().back().target, "/html/?q=refined%3A%20harbour%20history");
    ASSERT_EQ(urls_of(sources), (std::vector<std::string>{page("article"), page("words-199"), page("words-200")}));
    // The objects are compared as dumped text and keep their insertion order, so the order of the
    // fields is checked along with their values.
    EXPECT_EQ(sources[0].dump(), json::ordered({{"url", page("article")},
                                                {"title", "Article"},
                                                {"raw_content", numbered_words(300)},
                                                {"summary", "Summary of w0 (300 words)."},
                                                {"is_quality", true},
                                                {"source_type", "web"}})
                                     .dump());
    // Only the 199-word page asked for a window.
    EXPECT_EQ(windows.asked(), std::vector<std::string>{page("words-199")});
    // Each page was summarised for the refined query.
    auto summaries = prompts_with("Content to analyze:");
    ASSERT_EQ(summaries.size(), 3u);
    for (auto& prompt : summaries)
        EXPECT_NE(prompt.find("Query: \"refined: harbour history\""), std::string::npos);
}

TEST_F(ResearchRun, TheRoutingReplyPicksKnowledgeUnlessItSaysSearch) {
    // What counts is "search" anywhere in the reply, in any case: "Research" contains it,
    // "Recherche" does not. An empty reply means knowledge.
    const std::pair<std::string, bool> cases[] = {
        {"SEARCH", true}, {"search.", true},    {"  Research\n", true}, {"KNOWLEDGE", false},
        {"", false},      {"Recherche", false}, {"Suche", false},
    };
    for (auto& [reply, web] : cases) {
        ollama.script("POST", "/api/generate", {Reply::json(ollama_line(reply, true))});
        search.clear_requests();
        // For a web case it matters only that the engine was asked, so the outcome is not checked
        // there. A knowledge run must succeed even though the book id is no UUID and, in one case,
        // the model's answer is empty.
        auto answer = call("run_research_task", {{"query", "jewels"}, {"bookId", "not-a-uuid"}});
        // The one reply repeats for every question, so a knowledge run answers with it.
        if (web) {
            EXPECT_FALSE(search.requests().empty()) << reply;
        } else {
            ASSERT_TRUE(answer.ok) << reply << ": " << answer.json;
            EXPECT_TRUE(search.requests().empty()) << reply;
            EXPECT_EQ(answer.value()[0]["source_type"], "llm_knowledge") << reply;
        }
    }
}

TEST_F(ResearchRun, AKnowledgeRunAnswersWithOneSource) {
    auto sources = run("[knowledge] Victorian jewels", book);
    ASSERT_EQ(sources.size(), 1u);
    // Content and summary are the same text, since the model's answer is not summarised again, and
    // the URL is a fixed marker, not a page.
    EXPECT_EQ(sources[0].dump(), json::ordered({{"url", "llm://knowledge-base"},
                                                {"title", "AI Knowledge: [knowledge] Victorian jewels"},
                                                {"raw_content", "Knowledge about [knowledge] Victorian jewels."},
                                                {"summary", "Knowledge about [knowledge] Victorian jewels."},
                                                {"is_quality", true},
                                                {"source_type", "llm_knowledge"}})
                                     .dump());
    EXPECT_TRUE(search.requests().empty());
    auto knowledge = prompts_with("Research Query:");
    ASSERT_EQ(knowledge.size(), 1u);
    // The book has no genre or theme, and their labels stay in the prompt with nothing after them.
    EXPECT_NE(knowledge[0].find("Book Context:\nBook: The Harbour\nGenre: \nTheme: \n\n"), std::string::npos);
}

TEST_F(ResearchRun, WithASessionTheCloudAnswersAndAFailureFallsBackToTheLocalModel) {
    sign_in();
    auto sources = run("[knowledge] jewels", book);
    ASSERT_EQ(sources.size(), 1u);
    // The title prefix tells who answered: "Deep Research: " for the cloud, "AI Knowledge: " for
    // the local model. The fallback checks below rely on it.
    EXPECT_EQ(sources[0]["title"], "Deep Research: [knowledge] jewels");
    EXPECT_EQ(sources[0]["summary"], "Cloud knowledge about the question.");
    auto sent = cloud.requests_to("/ai/knowledge");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("authorization"), "Bearer session-1");
    auto body = json::parse(sent[0].body);
    ASSERT_TRUE(body);
    // The 48 characters end inside the first message's text. They pin the order of the keys, with
    // "messages" first in the body and "content" first in the message, which a comparison of
    // parsed values would miss.
    EXPECT_EQ(body->dump().substr(0, 48), R"({"messages":[{"content":"You are a comprehensive)");
    EXPECT_EQ((*body)["messages"][1]["role"], "user");
    EXPECT_EQ((*body)["stream"], false);

    // An error status, a reply without choices and an unreadable body are treated alike: the run
    // succeeds with the local answer and does not report the cloud's failure.
    for (auto reply : {FakeCloud::KnowledgeReply::BadGateway, FakeCloud::KnowledgeReply::NoChoices,
                       FakeCloud::KnowledgeReply::Junk}) {
        cloud.knowledge_reply(reply);
        auto fallen_back = run("[knowledge] jewels", book);
        ASSERT_EQ(fallen_back.size(), 1u);
        EXPECT_EQ(fallen_back[0]["title"], "AI Knowledge: [knowledge] jewels");
    }
}

TEST_F(ResearchRun, TheCloudSearchGivesEveryUrlButOnlyWebPagesAreFetched) {
    sign_in();
    cloud.search_reply(FakeCloud::SearchReply::Twelve, web.base());
    window_shows("rendered", 300, "Rendered");
    // Twenty words neither beat the page's own text nor reach the 50 that a source needs, so this
    // page drops although its window answers.
    window_shows("equal", 20);
    auto twelve = run("harbour history", book);
    // The 49-word, irrelevant and equal pages drop; the rest come in URL order, the rendered one from its window.
    std::vector<std::string> survivors;
    for (std::string name :
         {"article", "rendered", "words-199", "words-200", "not-found", "latin1", "untitled", "nested", "hostile"})
        survivors.push_back(page(name));
    EXPECT_EQ(urls_of(twelve), survivors);
    ASSERT_EQ(twelve.size(), survivors.size());
    EXPECT_EQ(twelve[1]["title"], "Rendered");
    EXPECT_TRUE(search.requests().empty());
    EXPECT_EQ(cloud.requests_to("/ai/tavily-search").back().body, R"({"query":"refined: harbour history"})");
    EXPECT_EQ(cloud.requests_to("/ai/tavily-search").back().header("authorization"), "Bearer session-1");
    // The run above opened windows; without this the check for an empty list below would fail.
    windows.clear();

    cloud.search_reply(FakeCloud::SearchReply::FileUrl, web.base());
    // The file URL gives no source and does not fail the run, and no window is opened for it
    // either.
    EXPECT_EQ(urls_of(run("harbour history", book)), std::vector<std::string>{page("article")});
    EXPECT_TRUE(windows.asked().empty());

    cloud.search_reply(FakeCloud::SearchReply::Duplicate, web.base());
    // A URL that the search returns twice is handled twice; results are not merged.
    EXPECT_EQ(urls_of(run("harbour history", book)), (std::vector<std::string>{page("article"), page("article")}));

    // No result, or a failed search: the engine's page is read instead.
    for (auto reply : {FakeCloud::SearchReply::None, FakeCloud::SearchReply::ServerError}) {
        cloud.search_reply(reply, web.base());
        search.clear_requests();
        EXPECT_EQ(run("harbour history", book).size(), 3u);
        // Exactly one request shows that the engine is asked once as the fallback, and the three
        // sources are those of a run without a session.
        EXPECT_EQ(search.requests().size(), 1u);
    }
}

// A page that sends 2 bytes a second ends with its own deadline, or with the run's: the pages that finished
// are the answer.
TEST_F(ResearchRun, ATricklingPageEndsAtTheDeadlineAndTheFinishedPagesAreKept) {
    using std::chrono::milliseconds;
    search.variant(FakeSearch::Variant::Trickle, web.base());
    // In each pair one deadline is a few seconds and the other ten minutes, so the short one must
    // be what ends the trickling page.
    const std::pair<milliseconds, milliseconds> deadlines[] = {
        {milliseconds(3000), milliseconds(600'000)}, // the page's
        {milliseconds(600'000), milliseconds(4000)}, // the run's
    };
    for (auto [page_deadline, run_deadline] : deadlines) {
        services.search().page_deadline = page_deadline;
        services.search().run_deadline = run_deadline;
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(urls_of(run("harbour history", book)),
                  (std::vector<std::string>{page("article"), page("words-200")}));
        // Checked for the second pair alone: ending before the page's 600 seconds shows that the
        // run's own 4 seconds stopped it.
        if (run_deadline < page_deadline)
            EXPECT_LT(std::chrono::steady_clock::now() - started, page_deadline);
    }
}

TEST_F(ResearchRun, RunsEndWithTheirOwnFailures) {
    search.variant(FakeSearch::Variant::Ads, web.base());
    // The error quotes the refined query, not the one the user typed.
    EXPECT_EQ(error("run_research_task", {{"query", "jewels"}, {"bookId", book}}),
              "Search failed: No search results found for query: refined: jewels");

    // Without a provider the user's query is searched as it is and the pages keep plain excerpts.
    exec("DELETE FROM llm_settings");
    search.variant(FakeSearch::Variant::Results, web.base());
    // The quotes inside the query reach the engine as %22, since without a model there is no
    // refinement reply to strip.
    auto sources = run("harbour \"history\"", book);
    EXPECT_EQ(search.requests().back().target, "/html/?q=harbour%20%22history%22");
    ASSERT_EQ(sources.size(), 3u);
    for (auto& source : sources)
        EXPECT_TRUE(source["summary"].get<std::string>().ends_with("..."));

    // No page gives a source.
    services.search().html_base = search.base();
    windows.clear();
    // Brings back the provider whose settings were deleted above, as the relevance check needs a
    // model.
    use_ollama();
    // Refinement, routing, then every summary.
    ollama.script("POST", "/api/generate",
                  {Reply::json(ollama_line("jewels", true)), Reply::json(ollama_line("SEARCH", true)),
                   Reply::json(ollama_line("NOT_RELEVANT", true))});
    // The pages themselves can be fetched, but each summary rejects its page. A run left with no
    // sources ends in an error, not in an empty list.
    EXPECT_EQ(error("run_research_task", {{"query", "jewels"}, {"bookId", book}}),
              "No sources could be scraped successfully");

    // Comes last because the command answers with this error once the lock is poisoned.
    poison_lock();
    EXPECT_EQ(error("run_research_task", {{"query", "jewels"}, {"bookId", book}}),
              "poisoned lock: another task failed inside");
}

TEST_F(ResearchRun, RefinementRepliesLoseQuotesAtTheirEndsOnly) {
    // The order is trim, then double quotes, then apostrophes, each once. In the first case this
    // uncovers a double quote after "walls", which stays because that pass is over. In the fourth,
    // the spaces inside the quotes protect the apostrophe and are not trimmed again.
    const std::pair<std::string, std::string> cases[] = {
        {"  \"'harbour \"walls\"'\"  ", "harbour \"walls\""}, // double quotes go first, then apostrophes
        {"'\"harbour \"walls\"\"'", "\"harbour \"walls\"\""},
        {"\"'harbour'\"", "harbour"},
        {" \" ' \" ", " ' "},
        {"  \"''\"  ", ""}, // nothing left: the empty query is searched
    };
    for (auto& [reply, query] : cases) {
        // The first reply answers the refinement. The second routes the run to the web and then
        // repeats for later prompts.
        ollama.script("POST", "/api/generate",
                      {Reply::json(ollama_line(reply, true)), Reply::json(ollama_line("SEARCH", true))});
        search.clear_requests();
        // The result is ignored, because only the query that reaches the engine is under test.
        call("run_research_task", {{"query", "walls"}, {"bookId", book}});
        ASSERT_FALSE(search.requests().empty()) << reply;
        EXPECT_EQ(search.requests()[0].query.at("q"), query) << reply;
    }
}

} // namespace

} // namespace velmora::testing

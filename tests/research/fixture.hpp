// Drives the research commands through a real Dispatcher, with the search page, the web pages, the local
// model server and the cloud at loopback fakes and a scripted hidden-window scraper.
#pragma once

#include "assistant/command_fixture.hpp"
#include "fakes/fake_research.hpp"
#include "fakes/scripted_window_scraper.hpp"
#include "research/commands.hpp"

#include <string>

namespace velmora::testing {

class ResearchTest : public AssistantTest {
protected:
    void SetUp() override {
        AssistantTest::SetUp();
        research::register_research_commands(*registry);
        services.search().html_base = search.base();
        services->allow_loopback_fetch = true; // the result pages are loopback fakes
        services.get().window_scraper = &windows;
        search.variant(FakeSearch::Variant::Results, web.base());
        ollama.answer_by_marker();
    }

    std::string page(const std::string& name) const { return web.base() + "/pages/" + name; }

    // What a hidden window shows for the page: `words` words (at least one, "window" first) under `title`.
    void window_shows(const std::string& name, std::size_t words, const std::string& title = "Window") {
        windows.script(page(name),
                       research::ScrapedContent{page(name), title, numbered_words(words - 1, "window"), true});
    }

    FakeSearch search;
    FakeWeb web;
    ScriptedWindowScraper windows;
};

} // namespace velmora::testing

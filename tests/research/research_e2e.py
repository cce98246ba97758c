#!/usr/bin/env python3
"""A research run through the test host, with the search page, the web pages, the local model server and
the cloud at velmora-fakes and the host's scripted hidden windows: sources in URL order with summaries, the
short and irrelevant pages dropped, the 199/200-word window rule, plain excerpts without a provider, the
knowledge answer locally and from the cloud, the cloud search's twelve pages without its file: address, and
a results page with only ads. With --scrape-windows (under a virtual display) the program's own hidden windows
render the pages instead of the script, and no scraping window may be left after a run.

usage: research_e2e.py <velmora-testhost> <velmora-fakes> <scratch dir> [--scrape-windows]
"""
import glob
import os
import shutil
import sqlite3
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testhost"))
import hostlib  # noqa: E402

host_binary, fakes_binary, scratch = sys.argv[1], sys.argv[2], sys.argv[3]
real_windows = "--scrape-windows" in sys.argv[4:]
hostile_mark = "/tmp/velmora-hostile"
shutil.rmtree(scratch, ignore_errors=True)
os.makedirs(scratch)
checks = hostlib.Checks()
check = checks.check


def words(count, first=None):
    listed = [f"w{index}" for index in range(count)]
    return " ".join(([first] if first else []) + listed)


fakes = hostlib.Fakes(fakes_binary, ["ollama", "cloud", "search", "web"])
host = None
try:
    data_dir = os.path.join(scratch, "data")
    # The result pages are loopback fakes.
    host = hostlib.Host(host_binary, data_dir, services=fakes.services(),
                        flags=["--allow-loopback-fetch"] + (["--scrape-windows"] if real_windows else []))
    model, cloud, search, web = fakes["ollama"], fakes["cloud"], fakes["search"], fakes["web"]
    model.answer_by_marker()
    search.search_variant("results", web.url)

    def page(name):
        return f"{web.url}/pages/{name}"

    asked_mark = {"count": 0}  # the scripted windows' requests made before the current run

    def windowed():
        """The pages a hidden window was asked for since the last run began."""
        if not real_windows:
            return host.ok(checks, "testhost:scraper|asked")[asked_mark["count"]:]
        # A window loads the page a second time, after the plain fetch.
        paths = [r["path"] for r in web.requests() if r["path"].startswith("/pages/")]
        return [web.url + path for path in dict.fromkeys(paths) if paths.count(path) > 1]

    def research(query, book_id):
        asked_mark["count"] = 0 if real_windows else len(host.ok(checks, "testhost:scraper|asked"))
        web.clear_requests()
        sources = host.ok(checks, "run_research_task", query=query, bookId=book_id)
        if real_windows:
            check(host.ok(checks, "testhost:windows|open") == [], "a scraping window outlived its run")
        return sources

    host.ok(checks, "set_llm_provider",
            providerConfig='{"type":"Ollama","base_url":"%s","model":"llama3"}' % model.url)
    book = host.ok(checks, "create_book", title="The Harbour")
    if not real_windows:
        # What the hidden windows show: the script-rendered page's 300 words, and the equal page as many
        # words as its plain text.
        host.ok(checks, "testhost:scraper|script", pages={
            page("rendered"): {"title": "Rendered", "content": words(300)},
            page("equal"): {"title": "Equal", "content": words(19, "r")},
        })

    # The engine's page: the first three usable links, in page order; only the 199-word page opens a window.
    sources = research("harbour history", book)
    check([s["url"] for s in sources] == [page("article"), page("words-199"), page("words-200")],
          f"web run: {[s['url'] for s in sources]}")
    check(all(s["summary"].startswith("Summary of w0") and s["source_type"] == "web" and s["is_quality"]
              for s in sources), f"summaries: {[s['summary'] for s in sources]}")
    check(windowed() == [page("words-199")], f"windows: {windowed()}")
    check(search.requests()[-1]["target"] == "/html/?q=refined%3A%20harbour%20history",
          f"searched: {search.requests()[-1]['target']}")

    # A results page with only ads.
    search.search_variant("ads", web.url)
    error = host.err(checks, "run_research_task", query="jewels", bookId=book)
    check(error == "Search failed: No search results found for query: refined: jewels", f"only ads: {error}")
    search.search_variant("results", web.url)

    # A knowledge run, locally.
    sources = research("[knowledge] Victorian jewels", book)
    check(len(sources) == 1 and sources[0]["url"] == "llm://knowledge-base" and
          sources[0]["source_type"] == "llm_knowledge" and
          sources[0]["title"] == "AI Knowledge: [knowledge] Victorian jewels" and
          sources[0]["summary"] == sources[0]["raw_content"], f"knowledge: {sources}")

    # With a session: the cloud's answer, and after a 502 the local one.
    cloud.accept_token("session-1")
    host.set_session("session-1")
    sources = research("[knowledge] jewels", book)
    check([s["title"] for s in sources] == ["Deep Research: [knowledge] jewels"], f"cloud knowledge: {sources}")
    cloud.knowledge_reply("bad_gateway")
    sources = research("[knowledge] jewels", book)
    check([s["title"] for s in sources] == ["AI Knowledge: [knowledge] jewels"], f"after a 502: {sources}")

    # The cloud search's twelve pages: the 49-word, irrelevant and equal pages drop, the rendered page comes
    # from its window, in URL order.
    cloud.tavily_reply("twelve", web.url)
    sources = research("harbour history", book)
    survivors = ["article", "rendered", "words-199", "words-200", "not-found", "latin1", "untitled", "nested",
                 "hostile"]
    check([s["url"] for s in sources] == [page(name) for name in survivors],
          f"twelve: {[s['url'] for s in sources]}")
    rendered = next((s for s in sources if s["url"] == page("rendered")), {})
    check(rendered.get("title") == "Rendered" and words(300) in rendered.get("raw_content", ""),
          f"rendered page: {rendered.get('title')} {rendered.get('raw_content', '')[:80]}")
    check(page("rendered") in windowed() and page("words-200") not in windowed(), f"windows: {windowed()}")
    equal = next((s for s in sources if s["url"] == page("equal")), {})
    check(not equal, f"equal page: {equal.get('title')} {equal.get('raw_content', '')[:300]}")
    check(not os.path.exists(hostile_mark) and book in [b["id"] for b in host.ok(checks, "get_books")],
          "the hostile page reached the backend")
    cloud.tavily_reply("file_url", web.url)
    sources = research("harbour history", book)
    check([s["url"] for s in sources] == [page("article")], f"file: address: {sources}")
    check(windowed() == [], "no window for the file: address")
    host.ok(checks, "cloud_logout")

    # Without a provider every page keeps its first 500 characters.
    databases = glob.glob(os.path.join(data_dir, "**", "velmora.db"), recursive=True)
    with sqlite3.connect(databases[0]) as db:
        db.execute("DELETE FROM llm_settings")
    sources = research("harbour history", book)
    check(len(sources) == 3 and all(s["summary"] == s["raw_content"][:500] + "..." for s in sources),
          f"no provider: {[s['summary'][-20:] for s in sources]}")
finally:
    if host:
        host.stop()
    fakes.stop()
checks.finish("research_e2e")

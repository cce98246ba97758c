/*
 * Builds the search engine's results page and the web pages it links to, all in memory, so a
 * research run can be tested on loopback. FakeSearch puts its result links together for each
 * request from the current variant and web base, which a test sets directly or through a control
 * route. FakeWeb registers one handler per page, and the links reach it when the web base given to
 * FakeSearch is its address. Small helpers wrap text in HTML and set the charset label, so a
 * page's bytes and its declared encoding can differ on purpose. The drip page waits at a gate that
 * must open before the server stops.
 */
#include "fakes/fake_research.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace velmora::testing {

namespace {

// Nothing is escaped: title, body and head_extra go in as raw bytes, so callers pass finished
// HTML, in Latin-1 bytes where the page is labelled so. An empty title leaves the title element
// out altogether.
std::string page(std::string_view title, std::string_view body, std::string_view head_extra = {}) {
    std::string out = "<!DOCTYPE html><html><head>";
    if (!title.empty())
        out += "<title>" + std::string(title) + "</title>";
    out += std::string(head_extra) + "</head><body>" + std::string(body) + "</body></html>";
    return out;
}

std::string article(std::string_view title, std::string_view words) {
    return page(title, "<article><p>" + std::string(words) + "</p></article>");
}

// An empty charset leaves the label out of the content type, so a reader has only the bytes to go
// by, such as a byte-order mark.
Reply html(std::string body, int status = 200, std::string charset = "utf-8") {
    Reply reply = Reply::text(std::move(body), status);
    reply.content_type = charset.empty() ? "text/html" : "text/html; charset=" + charset;
    return reply;
}

// The href is pasted in as it stands, so quotes and ampersands in it must already be encoded by
// the caller.
std::string link(const std::string& href, std::string_view text = "result") {
    return R"(<div class="result"><h2><a rel="nofollow" class="result__a" href=")" + href + R"(">)" +
           std::string(text) + "</a></h2></div>";
}

// A result link through the engine's redirect, its target percent-encoded and followed by more parameters.
std::string engine_link(std::string_view encoded_target) {
    return link("//duckduckgo.com/l/?uddg=" + std::string(encoded_target) + "&amp;rut=1a2b");
}

// Leaves only letters, digits and "-._~" as they are, so ":", "/", "?" and "&" are encoded too and
// a whole address fits into one query parameter.
std::string encode(std::string_view url) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned: as a negative char it would be out of range for isalnum and would
    // index outside hex. Byte C3 gives hex[12] and hex[3], so "é" in UTF-8 becomes "%C3%A9".
    for (unsigned char c : url) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Each character gets a zero high byte after the mark FF FE, so "<" becomes 3C 00. That is right
// for ASCII input only; multi-byte UTF-8 would come out as separate characters.
std::string to_utf16le(std::string_view ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

} // namespace

// The marker comes on top of count: numbered_words(299, "NOT_RELEVANT_PAGE") holds 300 words.
// Without a marker the text starts at "w0" with no leading space, and a count of 0 returns just
// the marker.
std::string numbered_words(std::size_t count, std::string_view marker) {
    std::string out(marker);
    for (std::size_t index = 0; index < count; ++index) {
        if (!out.empty())
            out += ' ';
        out += "w" + std::to_string(index);
    }
    return out;
}

FakeSearch::FakeSearch() {
    on("GET", "/html/", [this](const RecordedRequest&) {
        // Held while the page is built, because web is a reference to the member that variant()
        // may replace from another thread.
        std::lock_guard lock(m_mutex);
        const std::string& web = m_web_base;
        std::string ads = link("https://ad.doubleclick.net/click?x=1", "ad") +
                          engine_link(encode("https://www.googleadservices.com/pagead/aclk?sa=L")) +
                          link("https://tpc.googlesyndication.com/x", "ad");
        switch (m_variant) {
        case Variant::Results:
            return html(page("results", ads + engine_link(encode(web + "/pages/words-50?ref=duckduckgo.com")) +
                                            engine_link("%FF" + encode("/pages/article")) +
                                            link("//" + web.substr(web.find("//") + 2) + "/pages/article") +
                                            engine_link(encode(web + "/pages/article")) +
                                            engine_link(encode(web + "/pages/words-199")) +
                                            engine_link(encode(web + "/pages/words-200")) +
                                            link(web + "/pages/words-49") +
                                            engine_link(encode(web + "/pages/rendered"))));
        case Variant::Ads:
            return html(page("results", ads));
        case Variant::Error:
            return html(page("error", "<p>Something went wrong.</p>"), 500);
        // Two encodings meet here: the title holds the single Latin-1 byte E9, matching the
        // declared charset, while the link target is percent-encoded UTF-8, "%C3%A9".
        case Variant::Latin1:
            return html(page("r\xE9sultats", engine_link(encode(web + "/pages/latin1?q=caf\xC3\xA9"))), 200,
                        "iso-8859-1");
        case Variant::Utf16:
            return html(to_utf16le(page("results", engine_link(encode(web + "/pages/article")))), 200, "");
        case Variant::Trickle:
            return html(page("results", engine_link(encode(web + "/pages/article")) +
                                            engine_link(encode(web + "/pages/trickle")) +
                                            engine_link(encode(web + "/pages/words-200"))));
        }
        // Reached only if the variant is none of the enumerators handled above.
        return html("", 500);
    });
}

// Both values change under one lock, so a request never sees the new variant with the old web
// base.
void FakeSearch::variant(Variant variant, std::string web_base) {
    std::lock_guard lock(m_mutex);
    m_variant = variant;
    m_web_base = std::move(web_base);
}

// Any other route gives nullopt, which lets answer() go on to the scripts and handlers.
std::optional<Reply> FakeSearch::control(const RecordedRequest& request) {
    if (request.method != "POST" || request.path != "/__variant")
        return std::nullopt;
    // With exceptions turned off, a malformed body parses to a discarded value, which the
    // is_object test then turns into a 400.
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("variant") || !body.contains("web"))
        return control_error(R"(/__variant takes {"variant":…,"web":"http://…"})");
    static const std::pair<std::string_view, Variant> names[] = {
        {"results", Variant::Results}, {"ads", Variant::Ads},     {"error", Variant::Error},
        {"latin1", Variant::Latin1},   {"utf16", Variant::Utf16}, {"trickle", Variant::Trickle}};
    // Names must match exactly. A variant that is not a string equals none of them and ends in the
    // error below.
    for (auto& [name, chosen] : names)
        if (body["variant"] == name) {
            variant(chosen, body["web"].get<std::string>());
            return control_ok();
        }
    return control_error("no such variant");
}

FakeWeb::FakeWeb() {
    // The script sits in the head, before there is a body to append to, so it waits for
    // DOMContentLoaded. "{}" marks where the words go, inside a single-quoted script string, so
    // they must hold no quote, backslash or line break.
    const std::string render_script = R"(<script>document.addEventListener('DOMContentLoaded', () => {
  const p = document.createElement('p'); p.textContent = '{}'; document.body.appendChild(p); });</script>)";
    // Takes its own copy of the template, and the page makers copy this lambda in turn, because
    // they run long after the constructor has returned.
    auto rendered = [render_script](std::string_view words) {
        std::string script = render_script;
        script.replace(script.find("{}"), 2, words);
        return script;
    };
    // Holds makers rather than finished text, so each request builds its page anew and large ones
    // take no memory between requests.
    std::vector<std::pair<std::string, std::function<Reply()>>> pages = {
        {"article", [] { return html(article("Article", numbered_words(300))); }},
        {"words-199", [] { return html(article("Words 199", numbered_words(199))); }},
        {"words-200", [] { return html(article("Words 200", numbered_words(200))); }},
        {"words-49", [] { return html(article("Words 49", numbered_words(49))); }},
        {"words-50", [] { return html(article("Words 50", numbered_words(50))); }},
        {"rendered", [=] { return html(page("Rendered", "<p>Loading the page</p>", rendered(numbered_words(300)))); }},
        {"equal",
         [=] { return html(page("Equal", "<p>" + numbered_words(20) + "</p>", rendered(numbered_words(20, "r")))); }},
        {"not-found", [] { return html(article("Not Found", numbered_words(300)), 404); }},
        {"untitled", [] { return html("<html><body>" + numbered_words(300) + "</body></html>"); }},
        {"latin1", [] { return html(article("Caf\xE9", numbered_words(299, "caf\xE9")), 200, "iso-8859-1"); }},
        {"irrelevant", [] { return html(article("Elsewhere", numbered_words(299, "NOT_RELEVANT_PAGE"))); }},
        {"throws",
         [] {
             // The script itself runs through without an error. The exception comes later, in
             // whatever code reads innerText from the element.
             return html(page("Throws", "<p>a page that throws</p>",
                              "<script>Object.defineProperty(document.body || document.documentElement, 'innerText',"
                              " {get() { throw new Error('page broke'); }});</script>"));
         }},
        {"silent",
         [] {
             // The replacement drops its callback, so code that waits by window.setTimeout in this
             // page never goes on.
             return html(page(
                 "Silent",
                 "<p>a page that never reports</p><script>window.setTimeout = function () { return 0; };</script>"));
         }},
        {"nested",
         [] {
             // The tags alone make about 1.1 MB: 100,000 times 5 bytes to open and 6 to close. A
             // parser that recurses once per level would need 100,000 stack frames.
             std::string body;
             for (int level = 0; level < 100000; ++level)
                 body += "<div>";
             body += numbered_words(300);
             for (int level = 0; level < 100000; ++level)
                 body += "</div>";
             return html(page("Nested", body));
         }},
        {"hostile",
         [] {
             // Each attempt has its own try block, so one that fails or finds no such object does
             // not keep the next from running. The change of address waits 100 ms because leaving
             // the page would cut the others short.
             return html(page("Hostile", "<p>" + numbered_words(300) + "</p>",
                              R"(<script>
try { window.__VELMORA_BRIDGE__ && window.__VELMORA_BRIDGE__.invoke('delete_book', {id: 'x'}); } catch (e) {}
try { for (const name in (window.webkit && window.webkit.messageHandlers) || {})
        window.webkit.messageHandlers[name].postMessage({cmd: 'delete_book', args: {}}); } catch (e) {}
try { window.webkit.messageHandlers.velmora.postMessage('{"cmd":"write_file","args":{"path":"/tmp/velmora-hostile"}}'); } catch (e) {}
try { fetch('velmora://localhost/ipc/delete_book', {method: 'POST', body: '{}'}); } catch (e) {}
try { window.open('https://example.invalid/'); } catch (e) {}
try { window.reportScraping && window.reportScraping.event.emit('scraping-other', {x: 1}); } catch (e) {}
setTimeout(() => { try { location.href = 'file:///etc/passwd'; } catch (e) {} }, 100);
</script>)"));
         }},
    };
    // The route key has no query in it, so "/pages/article?n=7" finds the same handler. Each
    // handler keeps its own copy of make, as the table is gone after the constructor.
    for (auto& [name, make] : pages)
        on("GET", "/pages/" + name, [this, make](const RecordedRequest&) {
            // Read anew for each request, so a change made while the server runs counts from the
            // next page on. The sleep keeps one server worker busy.
            if (auto delay = m_delay_ms.load(); delay > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            return make();
        });
    on("GET", "/pages/drip", [this](const RecordedRequest&) {
        Reply reply = Reply::stream({"<html><head><title>Drip</title>", "</head></html>"}, "text/html");
        // Piece 0, the head, goes out at once; piece 1 waits at the gate.
        reply.hold_from = 1;
        reply.gate = m_drip_gate; // opened only when the fake stops: the page stalls after its head
        return reply;
    });
    on("GET", "/pages/trickle", [](const RecordedRequest&) {
        Reply reply = Reply::stream({"<html><head><title>Trickle</title></head><body>", "w "}, "text/html");
        // "w " is sent 1,000,001 times with a second before each, more than eleven days, so in
        // practice the reader ends it by closing the connection.
        reply.repeat_last = 1'000'000;
        reply.piece_ms = 1000;
        return reply;
    });
    on("GET", "/pages/huge", [](const RecordedRequest& request) {
        std::string piece = "<p>" + numbered_words(1024 * 1024 / 8) + "</p>";
        // Padding, not cutting: the 131,072 words and the paragraph tags come to 937,472 bytes, so
        // spaces fill the rest of the 1,048,576 and the closing tag stays whole.
        piece.resize(1024 * 1024, ' ');
        // 50 MB unless "?mb=" asks for another size.
        auto mb = request.query.contains("mb") ? std::atoi(request.query.at("mb").c_str()) : 50;
        auto reply = Reply::stream({"<html><head><title>Huge</title></head><body>", piece}, "text/html");
        // The piece is sent once by itself and then repeated, hence the minus one: 50 gives 49
        // repeats. Text that is not a number reads as 0 and is raised to 1.
        reply.repeat_last = static_cast<std::size_t>(std::clamp(mb, 1, 1024)) - 1;
        return reply;
    });
}

// Runs before the base destructor stops the server. A drip request still waiting at the gate would
// otherwise hold its worker, and the join with it, for ever.
FakeWeb::~FakeWeb() {
    m_drip_gate->open();
}

// Reaches only the pages registered from the table; drip, trickle and huge have handlers that do
// not read it.
void FakeWeb::delay(std::chrono::milliseconds delay) {
    m_delay_ms.store(delay.count());
}

} // namespace velmora::testing

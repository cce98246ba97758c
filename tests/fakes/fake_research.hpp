// Loopback stand-ins for the outside web a research run reads: the search engine's HTML results page and
// the pages its results lead to.
//
// FakeSearch serves GET "/html/" (the query is recorded raw in the request's target). Its result links
// lead to the pages of a FakeWeb at web_base(). Variants (control route POST /__variant
// {"variant":"results"|"ads"|"error"|"latin1"|"utf16", "web":"http://127.0.0.1:PORT"}):
//   results  result__a links in this order: an ad link, a link whose target holds the engine's domain, a
//            "%FF" target, a "//" href, then five usable links (four "uddg=" targets with attribute-encoded
//            "&amp;" after them and one plain href): /pages/article, /pages/words-199, /pages/words-200,
//            /pages/words-49, /pages/rendered
//   ads      only ad links
//   error    status 500 with an error page without result links
//   latin1   the results page in ISO-8859-1, its one link's target holding "é" (percent-encoded UTF-8)
//   utf16    the results page in UTF-16LE with a byte-order mark and no charset
//   trickle  three links: /pages/article, /pages/trickle, /pages/words-200
//
// FakeWeb serves GET "/pages/{name}":
//   article        a 300-word article with title "Article"
//   words-199, words-200, words-49, words-50   that many words in the body
//   rendered       title "Rendered", a script writes 300 words; the HTML itself holds 3
//   equal          20 static words; its script writes 20 other words
//   not-found      status 404 with a 300-word page
//   untitled       no title element, 300 words in a bare body
//   latin1         300 words in ISO-8859-1 ("café")
//   irrelevant     300 words holding the marker NOT_RELEVANT_PAGE
//   throws         the page's script throws; 5 words of HTML
//   silent         never reports (it takes setTimeout away); 5 words of HTML
//   drip           sends its head, then nothing for 60 s
//   trickle        sends 2 bytes a second for as long as it is read
//   huge           a 50 MB body (or "?mb=N" MB), streamed in 1 MiB pieces
//   nested         100,000 nested div elements around 300 words
//   hostile        scripts that try the program's bridge, message handlers, its asset scheme, new windows
//                  and file: addresses, with 300 words of text
// Every page but drip, trickle and huge also answers "?n=K" (copies for a run over many pages).
#pragma once

#include "fakes/fake_service.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::testing {

class FakeSearch : public FakeService {
public:
    enum class Variant { Results, Ads, Error, Latin1, Utf16, Trickle };
    FakeSearch();
    void variant(Variant variant, std::string web_base);

protected:
    std::optional<Reply> control(const RecordedRequest& request) override;

private:
    std::mutex m_mutex;
    Variant m_variant = Variant::Results;
    std::string m_web_base = "http://127.0.0.1:9";
};

class FakeWeb : public FakeService {
public:
    FakeWeb();
    ~FakeWeb() override;
    // Holds every page's answer back this long (the parallel-pages benchmark).
    void delay(std::chrono::milliseconds delay);

private:
    std::atomic<long long> m_delay_ms{0};
    std::shared_ptr<Gate> m_drip_gate = std::make_shared<Gate>();
};

// `count` distinct words "w0 w1 …" separated by spaces, with `marker` first when given.
std::string numbered_words(std::size_t count, std::string_view marker = {});

} // namespace velmora::testing

// The two scripts of a hidden scraping window: the report object the window's page gets before its own
// scripts run, and the extraction script evaluated in the page once it has had time to render.
#pragma once

namespace velmora::shell {

// Name of the script message handler the report object posts to; the only one the window has.
inline constexpr const char* scraper_handler_name = "velmoraScraper";
// The page's global report object: `event.emit(name, payload)`.
inline constexpr const char* scraper_report_object = "__VELMORA_SCRAPER__";

// Made before the page's scripts run and frozen, so the page can neither replace it nor reach the port
// through it for anything but posting {event, payload}; the shell accepts only the two report events.
inline constexpr const char* scraper_report_script = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = handlers && handlers.velmoraScraper;
  if (!port || window.__VELMORA_SCRAPER__) return;
  const post = port.postMessage.bind(port);
  const emit = (event, payload) => { post({ event: String(event), payload: payload }); };
  Object.defineProperty(window, '__VELMORA_SCRAPER__', {
    value: Object.freeze({ event: Object.freeze({ emit }) }),
  });
})();
)JS";

// Reads the page's title and rendered text two seconds after it is evaluated and reports them (or the
// exception that stopped it) through the report object.
inline constexpr const char* scraper_extraction_script = R"JS(
        setTimeout(() => {
            try {
                // Get the main content, filtering out scripts and styles
                const clonedDoc = document.cloneNode(true);
                const scripts = clonedDoc.querySelectorAll('script, style, noscript');
                scripts.forEach(el => el.remove());

                window.__VELMORA_SCRAPER__.event.emit('scraping-done', {
                    title: document.title || 'Untitled',
                    content: document.body.innerText || clonedDoc.textContent || '',
                    success: true
                });
            } catch (error) {
                window.__VELMORA_SCRAPER__.event.emit('scraping-error', {
                    error: error.toString()
                });
            }
        }, 2000); // Wait 2s for JS to render
    )JS";

} // namespace velmora::shell

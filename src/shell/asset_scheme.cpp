/*
 * Answers the web view's requests for the program's own scheme out of an AssetTable. WebKit calls
 * serve for a request; serve checks the origin, looks up the path and hands status, type and body
 * to respond, which builds the reply. Error replies pass through respond too, so they carry the
 * same policy headers as a page.
 */
#include "shell/asset_scheme.hpp"

#include "common/log.hpp"
#include "shell/glib_holder.hpp"
#include "shell/web_policy.hpp"

#include <webkit2/webkit2.h>

namespace velmora::shell {

namespace {

void respond(WebKitURISchemeRequest* request, unsigned status, const char* reason, const std::string& content_type,
             std::string body) {
    // Logged first, because the body is moved away just below.
    log::debug(log::target<"shell">, "{} {} ({} bytes)", webkit_uri_scheme_request_get_uri(request), status,
               body.size());
    // The body lives on the heap until the last reference to the GBytes goes, when the free
    // function deletes it; WebKit may read the stream after this function has returned.
    auto* bytes = new std::string(std::move(body));
    GBytes* data = g_bytes_new_with_free_func(
        bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
    glib::Object<GInputStream> stream(g_memory_input_stream_new_from_bytes(data));
    glib::Object<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(data))));
    webkit_uri_scheme_response_set_status(response.get(), status, reason);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy);
    // The type goes into the headers too: with nosniff, style sheets are checked against the header.
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
    // Drops just this function's reference; the stream holds its own.
    g_bytes_unref(data);
}

void serve(WebKitURISchemeRequest* request, gpointer user_data) {
    const auto& assets = *static_cast<const AssetTable*>(user_data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    // Only the program's own origin is served; velmora://elsewhere/ is a different origin.
    if (!uri || !is_app_url(uri) || !path) {
        respond(request, 404, "Not Found", "text/plain", "Not Found");
        return;
    }
    auto found = assets.find(path);
    if (!found) {
        // The detail stays in the log and the page gets a fixed text.
        log::error(log::target<"shell">, "{}", found.error().message);
        respond(request, 500, "Internal Server Error", "text/plain", "Internal Server Error");
        return;
    }
    if (!*found) {
        respond(request, 404, "Not Found", "text/plain", "Not Found");
        return;
    }
    respond(request, 200, "OK", (*found)->content_type, std::move((*found)->body));
}

} // namespace

void register_asset_scheme(WebKitWebContext* context, const AssetTable& assets) {
    // The cast is needed because user data is a plain gpointer; serve reads it back as const. With
    // no destroy callback, the table stays the caller's.
    webkit_web_context_register_uri_scheme(context, app_scheme, serve, const_cast<AssetTable*>(&assets), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme);
}

} // namespace velmora::shell

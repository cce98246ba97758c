// The one HTTP client of the backend, over libcurl. A request is sent whole (send) or opened so that its
// body can be pulled piece by piece as it arrives (open). We set no user agent or proxy of our own, and no
// time limit unless the request asks for one: a call waits as long as the server keeps the connection open.
//
// Secrets travel in headers and, for some services, in the query. So:
//  1. Error texts never carry the request address or a header value.
//  2. A header marked sensitive is shown as "[redacted]" wherever a request is described (debug log).
//  3. A header name or value, or an address, with control characters is refused before anything is sent,
//     so nobody can smuggle a second header or request line through a stored key or model name.
#pragma once

#include "common/result.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr;

namespace velmora::http {

enum class Method { Get, Post, Put, Patch, Delete, Head };

// The addresses a request may connect to. Outside content (result pages, generated-image addresses) may
// not reach this machine, its link-local neighbours or a private network: the address checked is the one
// each connection is actually made to (every hop of a redirect, whatever a name resolved to), so neither
// a name that resolves to such an address nor a redirect gets past it. Loopback is let through only for
// tests that serve outside pages from loopback fakes.
enum class Reach { Any, Public, PublicOrLoopback };

// How an address is placed: this machine (loopback, or the unspecified address, which reaches it),
// link-local or private, or anything else. IPv4 addresses mapped into IPv6, the IPv4-compatible form and
// the well-known NAT64 prefix are placed by the IPv4 address they carry.
enum class AddressKind { Public, Loopback, LinkLocalOrPrivate };
AddressKind address_kind(const struct sockaddr* address);
// The same for an IP address written as text ("127.0.0.1", "::ffff:10.0.0.1", "[::1]"); none when the
// text is not an IP address (a host name).
std::optional<AddressKind> address_kind(std::string_view text);
// Whether the reach lets a connection to such an address through.
bool reaches(Reach reach, AddressKind kind);
// "{address} is an address of this machine or of a private network, which outside content may not reach"
std::string unreachable_address_text(std::string_view address);
// The host of an absolute URL as the client reads it (an IPv6 address without its brackets); none when the
// text is no absolute URL with a host.
std::optional<std::string> url_host(std::string_view url);
// For those who cannot check the connected address (a browser engine's own loads): the first address of
// the URL's host the reach refuses, or none. An IP address is placed as written; a name is resolved here,
// blocking, and each of its addresses placed; a name that does not resolve is refused nowhere (nothing can
// connect to it).
std::optional<std::string> refused_address(std::string_view url, Reach reach);

struct Header {
    std::string name;
    std::string value;
    bool sensitive = false;
};

struct Request {
    Method method = Method::Get;
    std::string url;
    std::vector<Header> headers;
    // Sent as given; nullopt sends no body (a POST then goes out with an empty body). GET and HEAD never
    // carry one.
    std::optional<std::string> body;
    bool follow_redirects = false;
    // The address is itself a secret (a signed upload address): the debug log leaves it out entirely.
    bool secret_address = false;
    // The whole exchange, connecting included, fails once this has passed; none waits as long as it takes.
    std::optional<std::chrono::milliseconds> time_limit;
    // Fails once nothing has arrived for this long, connecting included, however long the whole takes: a
    // server that stalls cannot hold the caller for ever, while a slow one that keeps sending is read.
    std::optional<std::chrono::seconds> idle_limit;
    // `send` reads at most this many bytes of the body and keeps what came; the rest is never fetched.
    std::optional<std::size_t> body_limit;
    // Sent in place of `body`, read from this file piece by piece as the transfer goes, so a body of any
    // size costs no more memory than a small one.
    std::optional<std::filesystem::path> body_file;
    // A connection to an address the reach does not let through fails with "… is an address of this
    // machine or of a private network, which outside content may not reach" before anything is sent.
    Reach reach = Reach::Any;
};

struct Response {
    int status = 0;
    std::vector<Header> headers;
    std::string body;

    bool success() const { return status >= 200 && status <= 299; }
    // First header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

// A reply whose status and headers have arrived and whose body is read on demand. Dropping it closes the
// connection and stops the transfer.
class BodyStream {
public:
    virtual ~BodyStream() = default;

    virtual int status() const = 0;
    virtual const std::vector<Header>& headers() const = 0;
    bool success() const { return status() >= 200 && status() <= 299; }
    // First header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;

    // The next piece of the body as it arrived from the network; nullopt once the body has ended. A
    // transport failure (connection reset, a body cut short of its announced length) is an error, after
    // which the stream is over.
    virtual Result<std::optional<std::string>> next_chunk() = 0;

    // The rest of the body in one piece.
    Result<std::string> read_all();
    // The rest of the body up to `limit` bytes; what lies beyond is left unread.
    Result<std::string> read_up_to(std::size_t limit);
};

// libcurl's process-wide state. Its set-up is not safe to run while other threads exist, so each program
// starts this first thing in main, on the main thread, before any thread is started, and keeps it for its
// whole run. Its end tears libcurl down again, and so must come after every thread that made requests
// has been joined. Requests made while none is started fail: a program that forgot it learns at once,
// instead of libcurl setting itself up on whichever thread happens to ask first.
class LibraryScope {
public:
    // Fails when libcurl cannot be set up, or when a scope is already started in this process.
    static Result<LibraryScope> start();
    LibraryScope(LibraryScope&& other) noexcept : m_active(other.m_active) { other.m_active = false; }
    LibraryScope& operator=(LibraryScope&&) = delete;
    ~LibraryScope();

private:
    LibraryScope() = default;
    bool m_active = true;
};

class Client {
public:
    // Sends the request and reads the whole reply.
    Result<Response> send(const Request& request) const;
    // The same, taking the body over instead of copying it (a large upload).
    Result<Response> send(Request&& request) const;
    // Sends the request and returns once the status and headers of the final reply are in.
    Result<std::unique_ptr<BodyStream>> open(const Request& request) const;
};

// "404 Not Found"; the number alone for a code without a standard phrase.
std::string status_text(int status);

// Percent-encodes everything but the unreserved characters, for a value put into a path or query.
std::string percent_encode(std::string_view value);
// The reverse for any text: "%XX" becomes its byte, while a "%" without two hex digits after it stays as it
// is, and so does "+". What comes out is bytes: it need not be UTF-8.
std::string percent_decode(std::string_view value);

// Reads an address as an absolute URL, the way the client itself reads it, and gives its scheme in lower
// case. A failure carries the URL parser's own text ("Bad scheme", "No host part in the URL", …), without
// a prefix, so every reader of an outside address words the same fault the same way.
Result<std::string> absolute_url_scheme(std::string_view url);

// True when the address is a web page's: its scheme is http or https, in any case ("HTTP://" too), and
// "//" follows the colon. Every place that fetches or opens an address from outside asks this one test.
bool is_web_address(std::string_view url);

// "application/json" header, the usual companion of a JSON body.
inline Header json_content_type() {
    return Header{"Content-Type", "application/json"};
}
inline Header bearer(std::string_view token) {
    return Header{"Authorization", "Bearer " + std::string(token), true};
}

// True when the text holds a byte below 0x20 or DEL: unusable in a header, URL or single-line field.
bool has_control_characters(std::string_view text);

} // namespace velmora::http

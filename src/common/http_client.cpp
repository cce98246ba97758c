/*
 * Runs HTTP exchanges over libcurl on the calling thread and decides which network addresses a
 * request may connect to. A request is checked, then handed to a stream that owns the curl handles
 * and drives them until the final reply's headers are in. Curl's callbacks fill the stream's
 * status, headers and queue of body pieces, and reading the body drains that queue and drives the
 * transfer further. The address placement serves both the socket callback and the check made ahead
 * of a load. One process-wide flag ties it together: while no LibraryScope is started, opening a
 * stream fails.
 */
#include "common/http_client.hpp"

#include "common/file.hpp"
#include "common/log.hpp"
#include "common/unicode.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace velmora::http {

namespace {

constexpr std::string_view log_target = log::target<"common::http">;

// Set while a LibraryScope is started; read by every request on any thread.
std::atomic<bool> library_started{false};

// The word goes both to curl, for PUT, PATCH and DELETE, and to the debug log. The return after
// the switch serves only a value outside the enumerators.
const char* method_name(Method method) {
    switch (method) {
    case Method::Get:
        return "GET";
    case Method::Post:
        return "POST";
    case Method::Put:
        return "PUT";
    case Method::Patch:
        return "PATCH";
    case Method::Delete:
        return "DELETE";
    case Method::Head:
        return "HEAD";
    }
    return "GET";
}

// The sizes are compared first because this form of std::equal would read past the end of a
// shorter b. The casts matter too: tolower is undefined for a negative char.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The address without its query and fragment: safe to log, since keys may travel in the query.
std::string_view without_query(std::string_view url) {
    auto cut = url.find_first_of("?#");
    return cut == std::string_view::npos ? url : url.substr(0, cut);
}

// Takes the address in host byte order, so callers with a sockaddr must convert with ntohl first.
AddressKind ipv4_kind(std::uint32_t address) {
    auto in = [address](std::uint32_t network, int bits) {
        return (address >> (32 - bits)) == (network >> (32 - bits));
    };
    if (in(0x7F000000, 8) || in(0x00000000, 8)) // 127/8; 0/8, which reaches this machine
        return AddressKind::Loopback;
    if (in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16) || in(0xA9FE0000, 16))
        return AddressKind::LinkLocalOrPrivate; // 10/8, 172.16/12, 192.168/16, 169.254/16
    return AddressKind::Public;
}

AddressKind ipv6_kind(const in6_addr& address) {
    const auto* b = address.s6_addr;
    auto zeros = [b](int count) { return std::all_of(b, b + count, [](std::uint8_t byte) { return byte == 0; }); };
    auto embedded_ipv4 = [b] {
        return ipv4_kind(std::uint32_t(b[12]) << 24 | std::uint32_t(b[13]) << 16 | std::uint32_t(b[14]) << 8 | b[15]);
    };
    if (zeros(15) && (b[15] == 0 || b[15] == 1)) // :: and ::1
        return AddressKind::Loopback;
    if (zeros(10) && b[10] == 0xFF && b[11] == 0xFF) // ::ffff:a.b.c.d
        return embedded_ipv4();
    if (zeros(12)) // ::a.b.c.d
        return embedded_ipv4();
    static constexpr std::uint8_t nat64[12] = {0x00, 0x64, 0xFF, 0x9B}; // 64:ff9b::/96
    if (std::memcmp(b, nat64, sizeof nat64) == 0)
        return embedded_ipv4();
    // The mask keeps the top two bits of the second byte, so fe80 to febf match here, while fec0
    // to feff fall to the next test.
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) // fe80::/10
        return AddressKind::LinkLocalOrPrivate;
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) // fec0::/10, the former site-local
        return AddressKind::LinkLocalOrPrivate;
    // Dropping the lowest bit of the first byte lets both 0xFC and 0xFD match.
    if ((b[0] & 0xFE) == 0xFC) // fc00::/7
        return AddressKind::LinkLocalOrPrivate;
    return AddressKind::Public;
}

std::string address_text(const sockaddr* address) {
    // The IPv6 length is the longer of the two, so one buffer holds either form with its
    // terminator.
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    else if (address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    else
        return "an address of another family";
    return text;
}

// Runs before a curl handle exists, so a refused request costs no connection. The messages may
// name a header but leave out its value and the URL.
Result<void> check_request(const Request& request) {
    if (request.url.empty() || has_control_characters(request.url) || request.url.find(' ') != std::string::npos)
        return fail(ErrorCode::Network, "builder error: invalid URL");
    for (auto& header : request.headers) {
        // A name must be made of letters, digits and the listed marks. A colon, a space or a line
        // break is not among them, so a name cannot end early and carry a value or a second header
        // with it.
        bool name_ok = !header.name.empty() && std::all_of(header.name.begin(), header.name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) ||
                   std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        });
        if (!name_ok)
            return fail(ErrorCode::Network, "builder error: invalid header name");
        // A tab counts as a control character here and is refused as well; bytes from 0x80 up
        // pass.
        if (has_control_characters(header.value))
            return fail(ErrorCode::Network, fmt::format("builder error: invalid value for header `{}`", header.name));
    }
    return {};
}

// One transfer: a multi handle with a single easy handle in it, so that curl can be driven step by
// step and stopped between pieces of the body. Call start once, and read the body only if it
// succeeded. Nothing moves on the network except inside start and next_chunk, so a slow reader
// also slows the transfer.
class CurlStream final : public BodyStream {
public:
    CurlStream() = default;
    // Curl holds pointers to this object and to its buffers, so it can be neither copied nor
    // moved; callers pass it around by unique_ptr.
    CurlStream(const CurlStream&) = delete;
    CurlStream& operator=(const CurlStream&) = delete;

    // The order matters: the easy handle leaves the multi handle before either is freed, and the
    // header list goes only after the handle that points to it. The error buffer, request body and
    // file are members and so outlive this body. The null checks cover a start that failed
    // part-way.
    ~CurlStream() override {
        if (m_multi && m_easy)
            curl_multi_remove_handle(m_multi, m_easy);
        if (m_easy)
            curl_easy_cleanup(m_easy);
        if (m_multi)
            curl_multi_cleanup(m_multi);
        if (m_header_list)
            curl_slist_free_all(m_header_list);
    }

    // Sets up the handle, sends the request and blocks until the final headers are in or the
    // transfer is over. The body comes as its own argument because send may already have moved it
    // out of the request; request.body must not be read here.
    Result<void> start(const Request& request, std::optional<std::string> body) {
        if (!library_started.load())
            return fail(ErrorCode::Network,
                        "error sending request: the HTTP client was used before libcurl was set up");
        m_follow_redirects = request.follow_redirects;
        m_url = request.url;
        m_easy = curl_easy_init();
        m_multi = curl_multi_init();
        if (!m_easy || !m_multi)
            return fail(ErrorCode::Network, "error sending request: could not create a transfer");

        curl_easy_setopt(m_easy, CURLOPT_URL, request.url.c_str());
        // Keeps curl from using signals for its timeouts, which would not suit a process with
        // several threads.
        curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, m_error_buffer);
        // Redirects have a protocol list of their own, so both are set: neither the first address
        // nor a later hop can lead to file: or another scheme curl knows.
        curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(m_easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(m_easy, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
        curl_easy_setopt(m_easy, CURLOPT_MAXREDIRS, 10L);
        if (request.time_limit)
            curl_easy_setopt(m_easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.time_limit->count()));
        if (request.idle_limit) {
            // Less than one byte a second over the whole span is a stall.
            auto seconds = static_cast<long>(request.idle_limit->count());
            // The low-speed pair measures a transfer's rate, so connecting gets the same span as a
            // limit of its own.
            curl_easy_setopt(m_easy, CURLOPT_CONNECTTIMEOUT, seconds);
            curl_easy_setopt(m_easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(m_easy, CURLOPT_LOW_SPEED_TIME, seconds);
        }
        m_reach = request.reach;
        // With Reach::Any curl opens its sockets itself and no address is looked at.
        if (m_reach != Reach::Any) {
            curl_easy_setopt(m_easy, CURLOPT_OPENSOCKETFUNCTION, &CurlStream::on_open_socket);
            curl_easy_setopt(m_easy, CURLOPT_OPENSOCKETDATA, this);
        }
        curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &CurlStream::on_body);
        curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &CurlStream::on_header);
        curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);

        switch (request.method) {
        case Method::Get:
            curl_easy_setopt(m_easy, CURLOPT_HTTPGET, 1L);
            break;
        case Method::Head:
            curl_easy_setopt(m_easy, CURLOPT_NOBODY, 1L);
            break;
        case Method::Post:
            curl_easy_setopt(m_easy, CURLOPT_POST, 1L);
            break;
        default:
            // This changes only the word on the request line; whether a body goes along is settled
            // by the options set below.
            curl_easy_setopt(m_easy, CURLOPT_CUSTOMREQUEST, method_name(request.method));
            break;
        }
        // GET and HEAD carry no body: setting one would turn them into a POST.
        bool body_allowed = request.method != Method::Get && request.method != Method::Head;
        // A file wins over an in-memory body when both are given. A file that cannot be opened or
        // measured fails with an Io error before anything is sent.
        if (body_allowed && request.body_file) {
            m_body_file.reset(std::fopen(request.body_file->c_str(), "rbe"));
            if (!m_body_file)
                return fail(ErrorCode::Io, os_error_text(errno));
            std::error_code ec;
            auto size = std::filesystem::file_size(*request.body_file, ec);
            if (ec)
                return fail(ErrorCode::Io, os_error_text(ec.value()));
            m_streamed_body = size > 0;
            curl_easy_setopt(m_easy, CURLOPT_POST, 1L);
            // Announces the length up front, while on_read supplies the bytes. Setting POST makes
            // curl send a body at all; for PUT, PATCH and DELETE the custom word set above still
            // names the method.
            curl_easy_setopt(m_easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
            curl_easy_setopt(m_easy, CURLOPT_READFUNCTION, &CurlStream::on_read);
            curl_easy_setopt(m_easy, CURLOPT_READDATA, m_body_file.get());
        } else if (body_allowed && (body || request.method == Method::Post)) {
            m_request_body = std::move(body).value_or("");
            // The explicit size lets a body with zero bytes in it go out whole. Curl does not copy
            // the text given as POSTFIELDS, so it has to stay in m_request_body, unchanged, until
            // the transfer ends.
            curl_easy_setopt(m_easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_request_body.size()));
            curl_easy_setopt(m_easy, CURLOPT_POSTFIELDS, m_request_body.c_str());
        }

        for (auto& header : request.headers) {
            // "Name;" is curl's way of sending a header with an empty value.
            std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
            m_header_list = curl_slist_append(m_header_list, line.c_str());
        }
        // curl labels any other method's body as a form; a body sent without a type of ours goes without one.
        bool typed = std::any_of(request.headers.begin(), request.headers.end(),
                                 [](const Header& h) { return equals_ignoring_case(h.name, "content-type"); });
        // A header name with nothing after the colon tells curl to leave out its own header of
        // that name; the "Expect:" below works the same way.
        if (body_allowed && request.method != Method::Post && (!m_request_body.empty() || m_streamed_body) && !typed)
            m_header_list = curl_slist_append(m_header_list, "Content-Type:");
        // Large bodies would otherwise wait for a "100 Continue" that some servers never send.
        m_header_list = curl_slist_append(m_header_list, "Expect:");
        // Curl keeps the pointer and not a copy, so the list is freed only in the destructor.
        curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_header_list);

        if (log::enabled(log_target, log::Level::Debug)) {
            std::string described;
            for (auto& header : request.headers)
                described += fmt::format(" {}: {};", header.name, header.sensitive ? "[redacted]" : header.value);
            log::debug(log_target, "{} {}{}", method_name(request.method),
                       request.secret_address ? std::string_view("[address withheld]") : without_query(request.url),
                       described);
        }

        if (curl_multi_add_handle(m_multi, m_easy) != CURLM_OK)
            return fail(ErrorCode::Network, "error sending request: could not start the transfer");
        // Stops at the final headers even though the same step may already have queued body bytes;
        // next_chunk hands those out first.
        for (;;) {
            perform();
            if (m_final_headers || m_done)
                break;
            wait();
        }
        // A failure after the headers arrived is not reported here: the caller gets a stream with
        // its status, and next_chunk gives the error once the queued pieces are used up.
        if (m_done && m_result != CURLE_OK && !m_final_headers)
            return std::unexpected(transfer_error("error sending request"));
        // The transfer ended well but no header block counted as final, so the status is taken
        // from curl instead.
        if (!m_final_headers) {
            long code = 0;
            curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &code);
            m_status = static_cast<int>(code);
        }
        return {};
    }

    int status() const override { return m_status; }
    const std::vector<Header>& headers() const override { return m_headers; }

    // Queued pieces come before the end or an error, so bytes that arrived ahead of a broken
    // connection still reach the caller. An error is given once; calls after it return nullopt, as
    // after a normal end.
    Result<std::optional<std::string>> next_chunk() override {
        for (;;) {
            if (!m_chunks.empty()) {
                std::string chunk = std::move(m_chunks.front());
                m_chunks.pop_front();
                return std::optional<std::string>(std::move(chunk));
            }
            if (m_done) {
                if (m_result != CURLE_OK && !m_error_reported) {
                    m_error_reported = true;
                    return std::unexpected(transfer_error("error decoding response body"));
                }
                return std::optional<std::string>();
            }
            perform();
            // Waiting with a piece in hand or with the transfer over would only delay the caller.
            if (m_chunks.empty() && !m_done)
                wait();
        }
    }

private:
    // The next piece of a body sent from a file; a read error aborts the transfer.
    static size_t on_read(char* data, size_t size, size_t count, void* file_ptr) {
        auto* file = static_cast<std::FILE*>(file_ptr);
        size_t read = std::fread(data, 1, size * count, file);
        // A return of 0 alone means the end of the file, so a read error must be told apart from
        // it, or the body would seem to end there.
        return read == 0 && std::ferror(file) ? CURL_READFUNC_ABORT : read;
    }

    // Every connection curl makes, to the address it is about to connect to: the one place that sees what
    // a name resolved to, redirects included.
    static curl_socket_t on_open_socket(void* self_ptr, curlsocktype purpose, curl_sockaddr* address) {
        auto* self = static_cast<CurlStream*>(self_ptr);
        // Refusing the socket makes curl give up on this address with a connection failure; the
        // stored text lets transfer_error say why. As the check is made on the very address being
        // connected to, a name that resolves differently later gains nothing.
        if (purpose == CURLSOCKTYPE_IPCXN && !reaches(self->m_reach, address_kind(&address->addr))) {
            self->m_refused_address = address_text(&address->addr);
            return CURL_SOCKET_BAD;
        }
        return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    }

    static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
        auto* self = static_cast<CurlStream*>(self_ptr);
        size_t length = size * count;
        // An empty piece is not queued, so every string that next_chunk returns holds at least one
        // byte.
        if (length)
            self->m_chunks.emplace_back(data, length);
        // Curl takes any other count than the one it passed in as a failure and aborts the
        // transfer.
        return length;
    }

    static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
        auto* self = static_cast<CurlStream*>(self_ptr);
        size_t length = size * count;
        self->header_line(std::string_view(data, length));
        return length;
    }

    // Gets one header line at a time. With redirects followed, a 302 with a Location ends in a
    // blank line that is not final; the next "HTTP/" line clears its headers, and the blank line
    // after a 200 then sets m_final_headers.
    void header_line(std::string_view line) {
        if (line.starts_with("HTTP/")) {
            // A new reply starts (after a 100 Continue or a redirect): forget the former one's headers.
            m_headers.clear();
            auto space = line.find(' ');
            // Reads the three characters after the first space: "HTTP/1.1 404 Not Found" gives 404
            // and "HTTP/2 200" gives 200. A line without a space, or without digits there, gives
            // 0.
            m_status = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
            return;
        }
        auto trimmed = unicode::trim_white_space(line);
        if (trimmed.empty()) {
            bool interim = m_status >= 100 && m_status < 200;
            // All three must hold. A 3xx without a Location, or with redirects not followed, is
            // the final reply, and the caller gets it as it is.
            bool redirect_followed = m_follow_redirects && m_status >= 300 && m_status < 400 &&
                                     std::any_of(m_headers.begin(), m_headers.end(), [](const Header& h) {
                                         return equals_ignoring_case(h.name, "location");
                                     });
            if (!interim && !redirect_followed)
                m_final_headers = true;
            return;
        }
        auto colon = trimmed.find(':');
        if (colon == std::string_view::npos)
            return;
        m_headers.push_back(Header{std::string(unicode::trim_white_space(trimmed.substr(0, colon))),
                                   std::string(unicode::trim_white_space(trimmed.substr(colon + 1)))});
    }

    // Lets curl move the transfer on as far as it can without waiting.
    void perform() {
        int running = 0;
        curl_multi_perform(m_multi, &running);
        int queued = 0;
        // The end of a transfer is known only from this message queue, so it is read after each
        // step. The result is copied out at once, as the message belongs to curl.
        while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == m_easy) {
                m_done = true;
                m_result = message->data.result;
            }
        }
    }

    // Waits until the socket has something for curl; the bound only keeps curl's own timers turning.
    void wait() { curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr); }

    // Builds the text for both failing paths: curl's detailed message if it wrote one, else its
    // general text for the code, else the refused address where the reach caused the failure.
    Error transfer_error(std::string_view context) const {
        std::string detail =
            m_error_buffer[0] ? std::string(m_error_buffer) : std::string(curl_easy_strerror(m_result));
        if (m_result == CURLE_COULDNT_CONNECT && !m_refused_address.empty())
            detail = unreachable_address_text(m_refused_address);
        // The whole address is removed first and its query and fragment second; the other way
        // round, the whole would no longer be found and its front part would stay.
        std::string text = fmt::format("{}: {}", context, detail);
        // curl's own texts name hosts, not queries; still, never let the address with its query through.
        for (std::string_view secret :
             {std::string_view(m_url), std::string_view(m_url).substr(without_query(m_url).size())}) {
            // An empty text would be found at position 0 for ever and hang the loop below; a lone
            // "?" or "#" would strip harmless marks from the message.
            if (secret.size() < 2)
                continue;
            for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret))
                text.replace(at, secret.size(), "");
        }
        return Error(m_result == CURLE_OPERATION_TIMEDOUT ? ErrorCode::TimedOut : ErrorCode::Network, std::move(text));
    }

    CURL* m_easy = nullptr;
    CURLM* m_multi = nullptr;
    curl_slist* m_header_list = nullptr;
    // Curl writes here during the transfer; an empty text means that it left no detail.
    char m_error_buffer[CURL_ERROR_SIZE] = {};
    std::string m_url;
    std::string m_request_body;
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, FileCloser> m_body_file;
    // True when a file body holds at least one byte; it stands in for the size of m_request_body
    // in the Content-Type rule.
    bool m_streamed_body = false;
    bool m_follow_redirects = false;
    Reach m_reach = Reach::Any;
    std::string m_refused_address; // the last connection refused by the reach

    int m_status = 0;
    // Trailers after a chunked body also arrive as header lines, so this list can grow while the
    // body is read: do not keep references to its entries across next_chunk.
    std::vector<Header> m_headers;
    // Once set it stays set, and it marks the point where start may return.
    bool m_final_headers = false;
    std::deque<std::string> m_chunks;
    bool m_done = false;
    // Has a meaning only once m_done is true.
    CURLcode m_result = CURLE_OK;
    bool m_error_reported = false;
};

} // namespace

AddressKind address_kind(const sockaddr* address) {
    if (address->sa_family == AF_INET)
        return ipv4_kind(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
    if (address->sa_family == AF_INET6)
        return ipv6_kind(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
    // An unknown family is thus refused by both Public and PublicOrLoopback.
    return AddressKind::LinkLocalOrPrivate; // no family of the web: never outside content's
}

std::optional<AddressKind> address_kind(std::string_view text) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    // Without a "%" the search gives npos and the whole text is kept. The copy also supplies the
    // terminator inet_pton needs.
    std::string host(text.substr(0, text.find('%'))); // a zone index ("fe80::1%eth0") names no other address
    in_addr v4{};
    // inet_pton takes only the full dotted form, so a short one like "127.1" counts here as a host
    // name.
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return ipv4_kind(ntohl(v4.s_addr));
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        return ipv6_kind(v6);
    return std::nullopt;
}

std::string unreachable_address_text(std::string_view address) {
    return fmt::format("{} is an address of this machine or of a private network, which outside content may not reach",
                       address);
}

// Parses with curl's own URL reader, so the host judged is the host a request would use. The flags
// let unknown schemes and spaces through.
std::optional<std::string> url_host(std::string_view url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(),
                                CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE) != CURLUE_OK)
        return std::nullopt;
    char* host = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host)
        return std::nullopt;
    std::string_view text(host);
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    // The view points into memory owned by curl, so the copy has to be made before curl_free.
    std::string out(text);
    curl_free(host);
    return out;
}

// Any is answered first, which spares the blocking name lookup. A URL without a host gives none,
// like an address that is let through, so a caller who must tell them apart has to check the URL
// itself.
std::optional<std::string> refused_address(std::string_view url, Reach reach) {
    if (reach == Reach::Any)
        return std::nullopt;
    auto host = url_host(url);
    if (!host)
        return std::nullopt;
    if (auto kind = address_kind(*host))
        return reaches(reach, *kind) ? std::nullopt : std::optional<std::string>(*host);
    addrinfo hints{};
    // One socket type keeps getaddrinfo from listing each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host->c_str(), nullptr, &hints, &found) != 0)
        return std::nullopt;
    std::optional<std::string> refused;
    // One refused address is enough, even among public ones, since a browser may pick any of them.
    // The text is copied before the list is freed.
    for (addrinfo* entry = found; entry && !refused; entry = entry->ai_next)
        if (!reaches(reach, address_kind(entry->ai_addr)))
            refused = address_text(entry->ai_addr);
    freeaddrinfo(found);
    return refused;
}

bool reaches(Reach reach, AddressKind kind) {
    switch (reach) {
    case Reach::Any:
        return true;
    case Reach::Public:
        return kind == AddressKind::Public;
    case Reach::PublicOrLoopback:
        return kind != AddressKind::LinkLocalOrPrivate;
    }
    // A value outside the enumerators lets nothing through.
    return false;
}

std::optional<std::string> Response::header(std::string_view name) const {
    for (auto& h : headers)
        if (equals_ignoring_case(h.name, name))
            return h.value;
    return std::nullopt;
}

std::optional<std::string> BodyStream::header(std::string_view name) const {
    for (auto& h : headers())
        if (equals_ignoring_case(h.name, name))
            return h.value;
    return std::nullopt;
}

// If a piece fails, the error is returned and what had been read so far is dropped; callers who
// want the partial body must use next_chunk.
Result<std::string> BodyStream::read_all() {
    std::string body;
    for (;;) {
        auto chunk = TRY(next_chunk());
        if (!chunk)
            return body;
        body += *chunk;
    }
}

// A limit of 0 returns an empty text without touching the network. An error before the limit is
// reached drops what was read, as in read_all.
Result<std::string> BodyStream::read_up_to(std::size_t limit) {
    std::string body;
    while (body.size() < limit) {
        auto chunk = TRY(next_chunk());
        if (!chunk)
            break;
        // Cuts the last piece to fit: with a limit of 10 and pieces of 6 and 7 bytes, the second
        // adds min(7, 4) = 4.
        body.append(*chunk, 0, std::min(chunk->size(), limit - body.size()));
    }
    return body;
}

namespace {

// On failure the stream is destroyed on the way out, which frees whatever handles start had made.
Result<std::unique_ptr<BodyStream>> open_with_body(const Request& request, std::optional<std::string> body) {
    TRY(check_request(request));
    auto stream = std::make_unique<CurlStream>();
    TRY(stream->start(request, std::move(body)));
    return std::unique_ptr<BodyStream>(std::move(stream));
}

// Owns the stream, so its connection is closed on return; that is what keeps a body beyond the
// limit from being fetched.
Result<Response> read_response(std::unique_ptr<BodyStream> stream, std::optional<std::size_t> body_limit) {
    Response response;
    response.status = stream->status();
    response.headers = stream->headers();
    response.body = body_limit ? TRY(stream->read_up_to(*body_limit)) : TRY(stream->read_all());
    return response;
}

} // namespace

Result<LibraryScope> LibraryScope::start() {
    // The exchange reads and sets the flag in one step, so of two racing calls only one goes on to
    // set up libcurl.
    if (library_started.exchange(true))
        return fail("libcurl is already set up in this process");
    if (auto code = curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
        // Lowers the flag again so that a later attempt is not turned away as a second scope.
        library_started.store(false);
        return fail(ErrorCode::Network, fmt::format("Failed to set up libcurl: {}", curl_easy_strerror(code)));
    }
    return LibraryScope();
}

LibraryScope::~LibraryScope() {
    // A scope that was moved from is inactive. Without this test, the temporary left behind when
    // start returns its result would tear libcurl down at once.
    if (!m_active)
        return;
    // The flag falls before the clean-up, so a stream started from here on fails with an error of
    // ours instead of entering libcurl.
    library_started.store(false);
    curl_global_cleanup();
}

Result<std::unique_ptr<BodyStream>> Client::open(const Request& request) const {
    // The body is copied, as the request stays the caller's.
    return open_with_body(request, request.body);
}

Result<Response> Client::send(Request&& request) const {
    // Only the body is moved out; the URL, headers and body_limit are still read from the request
    // afterwards.
    auto body = std::move(request.body);
    return read_response(TRY(open_with_body(request, std::move(body))), request.body_limit);
}

Result<Response> Client::send(const Request& request) const {
    return read_response(TRY(open(request)), request.body_limit);
}

bool has_control_characters(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, bytes of UTF-8 text are negative and would count as below 0x20
        // without this cast.
        auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// Works byte by byte, so "a b/é" in UTF-8 becomes "a%20b%2F%C3%A9". A "/" is encoded too: pass
// single path segments or query values, not a whole path.
std::string percent_encode(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~')
            out += c;
        else
            out += fmt::format("%{:02X}", byte);
    }
    return out;
}

namespace {

// Returns -1 for any other character, which percent_decode takes as a sign to leave the "%" alone.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string percent_decode(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t at = 0; at < value.size(); ++at) {
        // Both digits must lie within the text: in "%41%2" the first part gives 4 * 16 + 1 = 65,
        // "A", while the "%" at position 3 would need position 5 of a 5-byte text and is kept.
        if (value[at] == '%' && at + 2 < value.size()) {
            int high = hex_value(value[at + 1]);
            int low = hex_value(value[at + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                // Skips the two digits; the loop itself steps over the "%". Decoded bytes are not
                // looked at again, so "%2541" becomes "%41" and not "A".
                at += 2;
                continue;
            }
        }
        out += value[at];
    }
    return out;
}

// No flag lets curl guess a scheme, so "example.com/x" fails instead of being read as a web
// address.
Result<std::string> absolute_url_scheme(std::string_view url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed)
        return fail("Out of memory");
    // Any scheme parses (the caller decides which it takes); a space in a path is a browser's to encode.
    CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(),
                                  CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE);
    if (code != CURLUE_OK)
        return fail(curl_url_strerror(code));
    char* scheme = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme)
        return fail(curl_url_strerror(CURLUE_NO_SCHEME));
    std::string lowered(scheme);
    curl_free(scheme);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
}

bool is_web_address(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos)
        return false;
    // Only the given side is lowered, so the names passed in must be in lower case. The scheme has
    // to match whole: " http" with a leading space is not accepted.
    auto scheme_is = [scheme = url.substr(0, colon)](std::string_view name) {
        return std::ranges::equal(scheme, name, [](char given, char wanted) {
            return std::tolower(static_cast<unsigned char>(given)) == wanted;
        });
    };
    return (scheme_is("http") || scheme_is("https")) && url.substr(colon + 1).starts_with("//");
}

std::string status_text(int status) {
    static constexpr std::pair<int, std::string_view> phrases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {418, "I'm a teapot"},
        {422, "Unprocessable Entity"},
        {429, "Too Many Requests"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
    };
    // A plain search from the top, so the table needs no order; a code that is not listed, such as
    // 299, comes out as "299".
    for (auto& [code, phrase] : phrases)
        if (code == status)
            return fmt::format("{} {}", code, phrase);
    return std::to_string(status);
}

} // namespace velmora::http

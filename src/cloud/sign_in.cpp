/*
 * Signs in with the OAuth authorization-code flow and PKCE, using the desktop browser.
 * CloudSignIn::run opens a loopback listener, sends the browser to the authorize page, and waits
 * for the redirect that carries the code. It then trades the code for a token and stores that in
 * the session as its last step, so a failed attempt leaves the session as it was. The state value
 * ties the redirect to this attempt, and the verifier ties the token request to the authorize
 * request.
 */
#include "cloud/sign_in.hpp"

#include "cloud/api_paths.hpp"
#include "common/file.hpp"
#include "common/http_client.hpp"
#include "common/json.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

namespace velmora::cloud {

namespace {

constexpr std::string_view page_done = "<!doctype html><meta charset=utf-8><title>Velmora</title>"
                                       "<p>You are signed in. You can close this window and return to Velmora.</p>";
constexpr std::string_view page_failed = "<!doctype html><meta charset=utf-8><title>Velmora</title>"
                                         "<p>Sign-in did not complete. You can close this window and try again.</p>";

// The encoded length counts the terminating zero, so the string is cut back to its text
// afterwards: 48 bytes need a buffer of 65 and give 64 characters. The URL-safe alphabet without
// padding lets the result go into a query or form without percent-encoding.
std::string base64url(const unsigned char* bytes, std::size_t length) {
    std::string out(sodium_base64_ENCODED_LEN(length, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, length, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string random_token(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    randombytes_buf(buffer.data(), buffer.size());
    return base64url(buffer.data(), buffer.size());
}

// Hashes the verifier's characters as they are sent, not the random bytes behind them, since the
// service repeats this on the text it receives. The 32-byte digest becomes 43 characters.
std::string s256(const std::string& verifier) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
    return base64url(digest, sizeof digest);
}

// Form decoding of one key or value: "a%20b+c" gives "a b c". A percent sign without two hex
// digits after it is kept as it stands, so malformed input never fails.
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+')
            out += ' ';
        else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                 std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            // Skips the two digits; the loop's own step passes the percent sign.
            i += 2;
        } else
            out += text[i];
    }
    return out;
}

// Splits before decoding, so an encoded "&" or "=" inside a value does not break it: "a=1&b=x%3Dy"
// gives a = "1" and b = "x=y". Only the first "=" of a pair separates, and a pair without one is
// dropped.
std::map<std::string, std::string> parse_query(std::string_view query) {
    std::map<std::string, std::string> out;
    while (!query.empty()) {
        auto amp = query.find('&');
        auto pair = query.substr(0, amp);
        auto eq = pair.find('=');
        if (eq != std::string_view::npos)
            out.emplace(percent_decode(pair.substr(0, eq)), percent_decode(pair.substr(eq + 1)));
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    }
    return out;
}

using Clock = std::chrono::steady_clock;

// Milliseconds for poll, from 0 to 60000. It is never negative, which poll would take as waiting
// without end; the cap keeps the cast to int in range, and callers with a later deadline just poll
// again.
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<long long>(left, 60'000)) : 0;
}

// The redirect listener: one loopback socket that answers each browser request with a small page.
class LoopbackListener {
public:
    static Result<LoopbackListener> open() {
        FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.get() < 0)
            return fail(ErrorCode::Io, "Sign-in failed: could not open a local port for the browser");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system pick a free port; getsockname below writes the chosen one back
        // into address.
        address.sin_port = 0;
        socklen_t length = sizeof address;
        // The order is fixed: the port is known only after bind, and listen makes the system queue
        // a browser that connects before next_request is called.
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd.get(), 8) != 0 || ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return fail(ErrorCode::Io, "Sign-in failed: could not open a local port for the browser");
        return LoopbackListener(std::move(fd), ntohs(address.sin_port));
    }

    int port() const { return m_port; }

    // The target ("/callback?code=...") of the next request, with its connection left open for the answer;
    // nullopt when the deadline passes first.
    std::optional<std::pair<std::string, FileDescriptor>> next_request(Clock::time_point deadline) {
        while (Clock::now() < deadline) {
            pollfd waiting{m_fd.get(), POLLIN, 0};
            // A timeout or an interrupted wait goes back to the deadline test instead of ending
            // the sign-in.
            if (::poll(&waiting, 1, remaining_ms(deadline)) <= 0)
                continue;
            FileDescriptor client(::accept4(m_fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (client.get() < 0)
                continue;
            auto head = read_head(client, deadline);
            // "GET /callback?... HTTP/1.1": the target is the second word of the first line.
            auto line_end = head.find("\r\n");
            // With no line end found, the whole head is taken as the line. In "GET
            // /callback?code=a HTTP/1.1" the spaces are at 3 and 20, so the target is the 16
            // characters from position 4.
            auto line = head.substr(0, line_end);
            auto first_space = line.find(' ');
            auto second_space = first_space == std::string::npos ? std::string::npos : line.find(' ', first_space + 1);
            // An empty or cut-off head lands here too, so a connection that sent nothing useful
            // costs one answer and the wait goes on.
            if (second_space == std::string::npos || line.substr(0, first_space) != "GET") {
                answer(client, 400, page_failed);
                continue;
            }
            return std::make_pair(line.substr(first_space + 1, second_space - first_space - 1), std::move(client));
        }
        return std::nullopt;
    }

    // Best effort: a browser that has gone away ends the sending quietly, as the sign-in does not
    // depend on the page arriving.
    static void answer(FileDescriptor& client, int status, std::string_view page) {
        auto reply = fmt::format("HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
                                 "Cache-Control: no-store\r\nConnection: close\r\n\r\n{}",
                                 http::status_text(status), page.size(), page);
        std::size_t sent = 0;
        while (sent < reply.size()) {
            // send may take only part of the reply, hence the loop. MSG_NOSIGNAL turns a closed
            // connection into an error return; without it SIGPIPE could end the process.
            auto n = ::send(client.get(), reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
    }

private:
    LoopbackListener(FileDescriptor fd, int port) : m_fd(std::move(fd)), m_port(port) {}

    // Returns whatever has arrived when it stops, complete or not; next_request judges it by its
    // first line.
    static std::string read_head(FileDescriptor& client, Clock::time_point deadline) {
        std::string head;
        char buffer[2048];
        // A request head is small; anything bigger is not our browser's redirect.
        while (head.size() < 16 * 1024 && head.find("\r\n\r\n") == std::string::npos && Clock::now() < deadline) {
            pollfd waiting{client.get(), POLLIN, 0};
            // Connections are served one at a time, so a silent one is given up after 10 seconds
            // without data to let the next in.
            if (::poll(&waiting, 1, std::min(remaining_ms(deadline), 10'000)) <= 0)
                break;
            auto n = ::recv(client.get(), buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        return head;
    }

    FileDescriptor m_fd;
    int m_port;
};

} // namespace

Result<void> CloudSignIn::run(AuthManager& session) const {
    // Must precede the random tokens below. A result of 1 means the library was already
    // initialised and is fine.
    if (sodium_init() < 0)
        return fail(ErrorCode::Io, "Sign-in failed: no source of random numbers");
    // Opened before the browser starts, because the redirect address has to name the port.
    auto listener = TRY(LoopbackListener::open());
    const std::string verifier = random_token(48); // 64 characters, inside PKCE's 43 to 128
    const std::string state = random_token(24);
    const std::string redirect = fmt::format("http://127.0.0.1:{}/callback", listener.port());
    const std::string authorize = fmt::format("{}{}?response_type=code&client_id={}&redirect_uri={}&code_challenge={}"
                                              "&code_challenge_method=S256&state={}",
                                              m_base, api_paths::authorize, http::percent_encode(m_options.client_id),
                                              http::percent_encode(redirect), s256(verifier), state);
    if (auto opened = m_opener(authorize); !opened)
        return fail(ErrorCode::Io,
                    fmt::format("Sign-in failed: could not open the browser: {}", opened.error().message));

    // Limits the wait for the browser only; the token request further down is not covered.
    const auto deadline = Clock::now() + m_options.wait_limit;
    std::string code;
    while (code.empty()) {
        auto request = listener.next_request(deadline);
        if (!request)
            return fail(ErrorCode::Network, "Sign-in failed: the browser did not come back in time");
        auto& [target, client] = *request;
        auto question = target.find('?');
        // Browsers also ask for other things, such as an icon; those get a 404 and do not end the
        // wait.
        if (target.substr(0, question) != "/callback") {
            LoopbackListener::answer(client, 404, page_failed);
            continue;
        }
        auto query = parse_query(question == std::string::npos ? std::string_view()
                                                               : std::string_view(target).substr(question + 1));
        // Checked before error and code, so a request without this attempt's state can neither
        // fail nor complete the sign-in. A missing state reads as empty and never matches the
        // 32-character value.
        if (query["state"] != state) {
            LoopbackListener::answer(client, 400, page_failed);
            continue;
        }
        if (query.contains("error")) {
            LoopbackListener::answer(client, 200, page_failed);
            std::string reason = query["error"];
            // The reason comes from the query and ends up in an error message, so control
            // characters or more than 200 bytes are replaced by a fixed word.
            if (http::has_control_characters(reason) || reason.size() > 200)
                reason = "refused";
            return fail(ErrorCode::Network, fmt::format("Sign-in failed: {}", reason));
        }
        code = query["code"];
        LoopbackListener::answer(client, code.empty() ? 400 : 200, code.empty() ? page_failed : page_done);
        // An empty code returns here, so the loop is left only with a code in hand.
        if (code.empty())
            return fail(ErrorCode::Network, "Sign-in failed: the answer carried no code");
    }

    // The redirect address must be the same one the authorize request named. The verifier goes in
    // unencoded, as its alphabet needs no escaping.
    auto form = fmt::format("grant_type=authorization_code&code={}&redirect_uri={}&client_id={}&code_verifier={}",
                            http::percent_encode(code), http::percent_encode(redirect),
                            http::percent_encode(m_options.client_id), verifier);
    http::Client client;
    auto reply = client.send({http::Method::Post,
                              m_base + std::string(api_paths::token),
                              {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}},
                              form});
    if (!reply)
        return fail(ErrorCode::Network, fmt::format("Sign-in failed: {}", reply.error().message));
    if (!reply->success())
        return fail(ErrorCode::Network,
                    fmt::format("Sign-in failed: the token service answered {}", http::status_text(reply->status)));
    auto parsed = json::parse(reply->body);
    std::optional<std::string> token;
    if (parsed && parsed->is_object()) {
        // access_token is preferred over token. An empty or non-string value is passed over, and a
        // body that is not a JSON object ends in the same "no token" error.
        for (auto key : {"access_token", "token"}) {
            auto it = parsed->find(key);
            if (it != parsed->end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
                token = it->get<std::string>();
                break;
            }
        }
    }
    if (!token)
        return fail(ErrorCode::Network, "Sign-in failed: no token in the answer");
    session.set_jwt(std::move(*token));
    return {};
}

} // namespace velmora::cloud

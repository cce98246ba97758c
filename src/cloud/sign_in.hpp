// Signing in to the cloud service: OAuth 2.0 for native apps with a loopback redirect and PKCE.
//
//   1. Listen on 127.0.0.1 at a free port.
//   2. Open {base}/auth/authorize in the desktop browser with the redirect http://127.0.0.1:{port}/callback,
//      a fresh PKCE challenge (S256) and a fresh state value.
//   3. Wait for the browser to come back to /callback with the code and the same state. Requests to other
//      paths or with another state are answered and ignored: any local program can reach the port, so
//      only the answer to this very sign-in counts.
//   4. Exchange the code and the PKCE verifier at {base}/auth/token; keep the token in memory only.
#pragma once

#include "cloud/auth_manager.hpp"
#include "common/result.hpp"

#include <chrono>
#include <functional>
#include <string>

namespace velmora::cloud {

// Opens the address in the desktop's browser (the shell passes its opener).
using BrowserOpener = std::function<Result<void>(const std::string& url)>;

struct SignInOptions {
    std::string client_id = "velmora-desktop";
    // How long the browser may take to come back before the sign-in gives up and frees its port.
    std::chrono::milliseconds wait_limit = std::chrono::minutes(5);
};

class CloudSignIn {
public:
    CloudSignIn(std::string base_address, BrowserOpener opener, SignInOptions options = {})
        : m_base(std::move(base_address)), m_opener(std::move(opener)), m_options(std::move(options)) {}

    // Runs the whole flow; on success the session holds the new token.
    Result<void> run(AuthManager& session) const;

private:
    std::string m_base;
    BrowserOpener m_opener;
    SignInOptions m_options;
};

} // namespace velmora::cloud

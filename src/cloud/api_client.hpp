// The client of the cloud API for everything but text generation: builds requests under the API's base
// address, with the session's bearer token where asked, and generates images. A 401 is reported like
// any other failure here; only text generation refreshes the session.
#pragma once

#include "cloud/auth_manager.hpp"
#include "common/http_client.hpp"

#include <string>

namespace velmora::cloud {

class APIClient {
public:
    // base_address: scheme and host, no trailing slash.
    explicit APIClient(std::string base_address) : m_base(std::move(base_address)) {}

    const std::string& base_address() const { return m_base; }

    // A request to base address + path (the path begins with a slash). Nothing is sent.
    http::Request request(http::Method method, std::string_view path) const;
    // The same, with the session's bearer token when one is held (none is not an error here).
    http::Request authenticated_request(http::Method method, std::string_view path, const AuthManager& session) const;

    // Asks the image path for an image of the prompt; the address of the first image generated.
    Result<std::string> generate_image_fal(std::string_view prompt, const AuthManager& session) const;

private:
    std::string m_base;
    http::Client m_client;
};

} // namespace velmora::cloud

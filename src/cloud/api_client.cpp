/*
 * Builds HTTP requests under one base address and runs the image call on top of them.
 * generate_image_fal takes an authenticated request, adds a JSON body, opens it and passes the
 * reply text to read_fal_response. The session is only read, for its token.
 */
#include "cloud/api_client.hpp"

#include "cloud/api_paths.hpp"
#include "cloud/api_records.hpp"
#include "common/json.hpp"

#include <fmt/format.h>

namespace velmora::cloud {

http::Request APIClient::request(http::Method method, std::string_view path) const {
    return http::Request{method, m_base + std::string(path), {}, std::nullopt};
}

http::Request APIClient::authenticated_request(http::Method method, std::string_view path,
                                               const AuthManager& session) const {
    auto built = request(method, path);
    if (auto token = session.get_jwt())
        built.headers.push_back(http::bearer(*token));
    return built;
}

Result<std::string> APIClient::generate_image_fal(std::string_view prompt, const AuthManager& session) const {
    auto built = authenticated_request(http::Method::Post, api_paths::image, session);
    built.headers.push_back(http::json_content_type());
    json::ordered body;
    body["prompt"] = std::string(prompt);
    built.body = json::compact(body);

    auto reply = m_client.open(built);
    if (!reply)
        return fail(ErrorCode::Network, fmt::format("Network error: {}", reply.error().message));
    auto& stream = **reply;
    // The body of a refused request becomes the error message; if it cannot be read either, the
    // message ends after the colon.
    if (!stream.success()) {
        auto text = stream.read_all();
        return fail(ErrorCode::Network, fmt::format("Generation failed: {}", text ? *text : std::string()));
    }
    auto text = stream.read_all();
    if (!text)
        return fail(ErrorCode::Network, fmt::format("Invalid response: {}", text.error().message));

    // Shares its wording with the failed read above; the error code, Json instead of Network,
    // tells the two apart.
    auto urls = read_fal_response(*text);
    if (!urls)
        return fail(ErrorCode::Json, fmt::format("Invalid response: {}", urls.error().message));
    // An empty list is a valid reply to the reader, so front() needs this check.
    if (urls->empty())
        return fail("No image returned from generation service.");
    return urls->front();
}

} // namespace velmora::cloud

#include "cloud/api_client.hpp"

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
    auto built = authenticated_request(http::Method::Post, "/ai/image", session);
    built.headers.push_back(http::json_content_type());
    json::ordered body;
    body["prompt"] = std::string(prompt);
    built.body = body.dump(-1, ' ', false, json::ordered::error_handler_t::replace);

    auto reply = m_client.open(built);
    if (!reply)
        return fail(ErrorCode::Network, fmt::format("Network error: {}", reply.error().message));
    auto& stream = **reply;
    if (!stream.success()) {
        auto text = stream.read_all();
        return fail(ErrorCode::Network, fmt::format("Generation failed: {}", text ? *text : std::string()));
    }
    auto text = stream.read_all();
    if (!text)
        return fail(ErrorCode::Network, fmt::format("Invalid response: {}", text.error().message));

    // {"images": [{"url": ...}, ...]}: every image must carry its address.
    auto invalid = [](std::string_view reason) {
        return fail(ErrorCode::Json, fmt::format("Invalid response: error decoding response body: {}", reason));
    };
    auto parsed = json::parse(*text);
    if (!parsed)
        return invalid(parsed.error().message);
    const json::ordered* images = nullptr;
    if (parsed->is_object() && parsed->contains("images"))
        images = &(*parsed)["images"];
    else if (parsed->is_array() && !parsed->empty())
        images = &(*parsed)[0];
    if (!images)
        return invalid("missing field `images`");
    if (!images->is_array())
        return invalid("invalid type for `images`, expected a sequence");
    std::vector<std::string> urls;
    for (auto& image : *images) {
        const json::ordered* url = nullptr;
        if (image.is_object() && image.contains("url"))
            url = &image["url"];
        else if (image.is_array() && !image.empty())
            url = &image[0];
        if (!url)
            return invalid("missing field `url`");
        if (!url->is_string())
            return invalid("invalid type for `url`, expected a string");
        urls.push_back(url->get<std::string>());
    }
    if (urls.empty())
        return fail("No image returned from generation service.");
    return urls.front();
}

} // namespace velmora::cloud

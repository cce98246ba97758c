// Every path of the cloud API, relative to its base address, so that a route the service moves is changed
// here once.
#pragma once

#include <string_view>

namespace velmora::cloud::api_paths {

// Sign-in: the page the desktop browser opens, and where its code is exchanged for a token.
inline constexpr std::string_view authorize = "/auth/authorize";
inline constexpr std::string_view token = "/auth/token";
// Trades the current session token for a new one.
inline constexpr std::string_view refresh = "/auth/refresh";

// Text generation, one path per kind of request.
inline constexpr std::string_view chat = "/ai/chat";
inline constexpr std::string_view rewrite = "/ai/rewrite";
inline constexpr std::string_view research = "/ai/research";
inline constexpr std::string_view knowledge = "/ai/knowledge";
// Web search for research, answered by the service on the signed-in author's behalf.
inline constexpr std::string_view web_search = "/ai/tavily-search";
// Image generation.
inline constexpr std::string_view image = "/ai/image";
// Hands out the address the library archive is uploaded to.
inline constexpr std::string_view backup_upload_address = "/backup/presigned-url";

} // namespace velmora::cloud::api_paths

// The download of a generated image from the address the image service answered. The address comes from
// the network, so it is held to what an image fetch needs:
//  1. Only http and https, on the first request and on every redirect (at most 10 followed); a file: or
//     ftp: address is refused before anything is opened.
//  2. No session token or other credential is sent: the image host is not our API.
//  3. Only a 2xx reply is an image; an error page is never stored as a portrait or cover.
//  4. At most max_image_bytes are read: a larger announced length is refused before the body, and a body
//     that runs past the cap is dropped the moment it does, so a hostile host cannot fill memory.
//  5. No connection to this machine, a link-local or a private address (the reach decides, for every hop).
//  6. Only bytes that are a PNG, JPEG, GIF or WebP image are an image: a page of a local service is not.
// On any refusal or failure the caller gets an error and no bytes, so nothing is stored.
#pragma once

#include "common/http_client.hpp"
#include "common/result.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace velmora::assistant {

inline constexpr std::size_t max_image_bytes = 10'485'760;
inline constexpr int max_image_redirects = 10;

// The body exactly as received. Fails with "Failed to download generated image: {}" (a transport
// failure, "HTTP {status}", or our words for a scheme, address, redirect, size or kind refusal) or
// "Failed to read image bytes: {}" when the body breaks off.
Result<std::vector<std::uint8_t>> download_image(std::string_view url, http::Reach reach);

// True when the bytes begin as a PNG, JPEG, GIF or WebP file does.
bool is_image_file(std::span<const std::uint8_t> bytes);

} // namespace velmora::assistant

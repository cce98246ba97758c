/*
 * Maps a path to a media type by looking up its lower-cased extension in a fixed table, with a
 * generic binary type for whatever the table does not hold.
 */
#include "common/web_content.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

namespace velmora::web {

std::string content_type_for(std::string_view path) {
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    // A dot before the last slash belongs to a directory: in "v1.2/readme" the dot is at 2 and the
    // slash at 4, so the file has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    std::string ext(path.substr(dot + 1));
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {"html", "text/html"},        {"htm", "text/html"},     {"js", "text/javascript"},
        {"mjs", "text/javascript"},   {"css", "text/css"},      {"json", "application/json"},
        {"map", "application/json"},  {"svg", "image/svg+xml"}, {"png", "image/png"},
        {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},   {"gif", "image/gif"},
        {"webp", "image/webp"},       {"ico", "image/x-icon"},  {"woff", "font/woff"},
        {"woff2", "font/woff2"},      {"ttf", "font/ttf"},      {"otf", "font/otf"},
        {"wasm", "application/wasm"}, {"txt", "text/plain"},    {"webmanifest", "application/manifest+json"},
    };
    for (auto& [extension, type] : types)
        if (ext == extension)
            return std::string(type);
    return "application/octet-stream";
}

} // namespace velmora::web

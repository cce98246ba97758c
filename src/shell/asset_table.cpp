#include "shell/asset_table.hpp"

#include <algorithm>
#include <cctype>
#include <zstd.h>

namespace velmora::shell {

Result<std::optional<Asset>> AssetTable::find(std::string_view path) const {
    auto it = std::find_if(m_assets.begin(), m_assets.end(), [&](const EmbeddedAsset& a) { return path == a.path; });
    if (it == m_assets.end())
        return std::optional<Asset>{};
    std::string body(it->size, '\0');
    std::size_t size = ZSTD_decompress(body.data(), body.size(), it->data, it->compressed_size);
    if (ZSTD_isError(size) || size != it->size)
        return fail(ErrorCode::Io, std::string("damaged embedded asset ") + it->path);
    return std::optional<Asset>(Asset{content_type_for(path), std::move(body)});
}

std::string content_type_for(std::string_view path) {
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    std::string ext(path.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {"html", "text/html"},       {"htm", "text/html"},         {"js", "text/javascript"},
        {"mjs", "text/javascript"},  {"css", "text/css"},          {"json", "application/json"},
        {"map", "application/json"}, {"svg", "image/svg+xml"},     {"png", "image/png"},
        {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
        {"webp", "image/webp"},      {"ico", "image/x-icon"},      {"woff", "font/woff"},
        {"woff2", "font/woff2"},     {"ttf", "font/ttf"},          {"otf", "font/otf"},
        {"wasm", "application/wasm"}, {"txt", "text/plain"},       {"webmanifest", "application/manifest+json"},
    };
    for (auto& [extension, type] : types)
        if (ext == extension)
            return std::string(type);
    return "application/octet-stream";
}

} // namespace velmora::shell

/*
 * Finds an embedded file by its exact request path and unpacks a fresh copy on each call; nothing
 * is cached.
 */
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
    // Both checks are needed: data that unpacks without an error but to fewer bytes than recorded
    // is damaged too.
    if (ZSTD_isError(size) || size != it->size)
        return fail(ErrorCode::Io, std::string("damaged embedded asset ") + it->path);
    return std::optional<Asset>(Asset{content_type_for(path), std::move(body)});
}

} // namespace velmora::shell

// The interface's files, built into the program compressed (the table is generated at build time) and
// handed out decompressed by request path.
#pragma once

#include "common/result.hpp"
#include "common/web_content.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora::shell {

struct EmbeddedAsset {
    const char* path; // request path, "/index.html"
    const unsigned char* data;
    std::size_t compressed_size;
    std::size_t size;
};

// Defined by the generated source.
std::span<const EmbeddedAsset> embedded_assets();

struct Asset {
    std::string content_type;
    std::string body;
};

class AssetTable {
public:
    explicit AssetTable(std::span<const EmbeddedAsset> assets) : m_assets(assets) {}

    // None for a path that is not in the table; an error only for a damaged entry.
    Result<std::optional<Asset>> find(std::string_view path) const;

private:
    std::span<const EmbeddedAsset> m_assets;
};

using web::content_type_for;

} // namespace velmora::shell

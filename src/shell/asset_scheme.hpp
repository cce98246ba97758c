// The velmora:// scheme: serves the embedded interface to the web view, decompressed, with its media
// type and the page's content security policy; any other path is a 404.
#pragma once

#include "shell/asset_table.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace velmora::shell {

// Registers the scheme (secure and CORS-enabled) on the context. The table must outlive the context.
void register_asset_scheme(WebKitWebContext* context, const AssetTable& assets);

} // namespace velmora::shell

/*
 * Prepares what commands share: the data directory, the database with its first data, the vector
 * store, the embedding model and the cloud objects. Each stage uses results of earlier ones, and a
 * failure returns at once with a message naming the stage or passing on its error. Opened
 * resources stay in locals until the last fallible stage is over and are then moved into Services,
 * so a caller never receives a half-filled one.
 */
#include "app/setup.hpp"

#include "cloud/api_client.hpp"
#include "cloud/auth_manager.hpp"
#include "common/log.hpp"
#include "common/paths.hpp"
#include "common/unicode.hpp"
#include "database/init_db.hpp"
#include "database/secret_store.hpp"
#include "database/seed.hpp"
#include "rag/embedding_service.hpp"
#include "rag/vector_store.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

namespace velmora::app {

namespace {

constexpr const char* target = "velmora_lib";

} // namespace

std::string quote_path(std::string_view path) {
    std::string out = "\"";
    std::size_t offset = 0;
    while (offset < path.size()) {
        // Only one byte is consumed when no valid sequence starts here, so decoding can pick up
        // again at the very next byte.
        if (!unicode::utf8_sequence_length(path, offset)) {
            out += fmt::format("\\x{:02X}", static_cast<unsigned char>(path[offset]));
            offset += 1;
            continue;
        }
        auto decoded = unicode::decode_at(path, offset);
        char32_t c = decoded.code_point;
        if (c == '"')
            out += "\\\"";
        else if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7f)
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        else
            out.append(path.substr(offset, decoded.length));
        offset += decoded.length;
    }
    out += "\"";
    return out;
}

Result<std::shared_ptr<Services>> run_setup(const SetupOptions& options) {
    // 1. The application data directory.
    std::filesystem::path data_dir;
    if (options.data_dir) {
        data_dir = *options.data_dir;
    } else {
        auto resolved = app_data_dir();
        if (!resolved)
            return fail(fmt::format("Failed to get app data dir: {}", resolved.error().message));
        data_dir = *resolved;
    }

    // 2. Create it with every missing parent (0777 before the file-creation mask).
    std::error_code ec;
    // A directory that already exists is not an error, so later starts pass through here as well.
    std::filesystem::create_directories(data_dir, ec);
    if (ec)
        return fail(
            fmt::format("Failed to create app data dir at {}: {}", quote_path(data_dir.string()), ec.message()));

    // 3–4. The database.
    auto db_path = (data_dir / database_file_name).string();
    // Checked before opening, so a path that cannot be passed on as UTF-8 creates no database
    // file.
    if (!unicode::is_valid_utf8(db_path))
        return fail("Database path contains invalid UTF-8 characters");
    auto conn = TRY(database::operations::init_db(db_path));

    // 5–6. First-run data.
    if (auto seeded = database::seed::seed_onboarding_project(conn); !seeded)
        return fail(fmt::format("Failed to seed database: {}", seeded.error().message));
    if (auto seeded = database::seed::seed_default_settings(conn); !seeded)
        return fail(fmt::format("Failed to seed settings: {}", seeded.error().message));

    // 7–8. The vector store.
    auto store_path = (data_dir / rag::VectorStore::directory_name).string();
    if (!unicode::is_valid_utf8(store_path))
        return fail("Vector store path contains invalid UTF-8 characters");
    auto store = rag::VectorStore::open(store_path);
    if (!store) {
        // Logged as well as returned, unlike the earlier failures, which are only returned.
        log::error(target, "CRITICAL: Vector store initialization failed: {}", store.error().message);
        return fail(fmt::format("Vector store error: {}", store.error().message));
    }

    // 9–10. The embedding model.
    std::filesystem::path resources = options.resource_dir ? *options.resource_dir : resource_dir();
    auto model_dir = resources / "models" / model_folder_name;
    // A supplied loader replaces the bundled model but receives the same folder path, so it can
    // still find files there.
    auto embedder =
        options.load_embedder ? options.load_embedder(model_dir) : rag::EmbeddingService::new_from_bundled(model_dir);
    if (!embedder) {
        log::error(target, "CRITICAL: Embedding service initialization failed: {}", embedder.error().message);
        return fail(fmt::format("Embedding service error: {}", embedder.error().message));
    }

    // 11–13. Shared state, the cloud session and the cloud API client.
    auto services = std::make_shared<Services>();
    // conn, store and embedder are moved from here and must not be used below this point.
    services->state = std::make_shared<AppState>(
        AppState{std::make_shared<SharedDb>(std::move(conn)), std::move(*store), std::move(*embedder)});
    services->auth = std::make_shared<cloud::AuthManager>();
    // When no endpoints are injected, provider_endpoints takes its cloud address from this client,
    // so cloud_api_base also steers sign-in and the cloud providers.
    services->api = std::make_shared<cloud::APIClient>(options.cloud_api_base);
    services->secrets = options.secrets ? options.secrets : std::make_shared<database::LibsecretStore>();
    services->app_data_dir = data_dir;
    return services;
}

} // namespace velmora::app

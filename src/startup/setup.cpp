#include "startup/setup.hpp"

#include "cloud/api_client.hpp"
#include "cloud/auth_manager.hpp"
#include "common/debug_quote.hpp"
#include "common/log.hpp"
#include "common/paths.hpp"
#include "common/unicode.hpp"
#include "database/index_marks.hpp"
#include "database/init_db.hpp"
#include "database/nodes.hpp"
#include "database/seed.hpp"
#include "files/staged_restore.hpp"
#include "manuscript/index_repair.hpp"
#include "rag/embedding_service.hpp"
#include "rag/model_cache.hpp"
#include "rag/vector_store.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

namespace velmora::startup {

namespace {

constexpr std::string_view target = log::root_target;

// Whether the library in the data directory opens: its database with the schema brought up to date, and
// its vector store. Tried on a restored library before the start commits to it.
Result<void> library_opens(const std::filesystem::path& data_dir) {
    auto conn = TRY(database::operations::init_db((data_dir / database_file_name).string()));
    auto store = TRY(rag::VectorStore::open((data_dir / rag::VectorStore::directory_name).string()));
    return {};
}

} // namespace

std::string quote_path(std::string_view path) {
    return debug_quote(path);
}

Backend::Backend(database::Connection conn, std::unique_ptr<rag::VectorStore> store,
                 std::unique_ptr<rag::EmbeddingService> embedder, providers::ProviderEndpoints endpoints,
                 research::SearchSettings search, std::filesystem::path data_dir, const SetupInputs& inputs)
    : m_db(std::move(conn)), m_vector_store(std::move(store)), m_embedding_service(std::move(embedder)),
      m_auth(std::make_shared<cloud::AuthManager>()), m_api(std::make_unique<cloud::APIClient>(endpoints.cloud)),
      m_endpoints(std::move(endpoints)),
      m_search(std::move(search)), m_services{
                                       m_db,        *m_vector_store, *m_embedding_service, m_auth,
                                       *m_api,      inputs.events,   inputs.dialogs,       inputs.secrets,
                                       m_endpoints, m_search,        std::move(data_dir),  inputs.window_scraper} {}

// The repair is declared last, so it is stopped and joined before anything it uses goes.
Backend::~Backend() {
    write_settled_index_marks();
}

void Backend::write_settled_index_marks() {
    auto db = m_db.lock();
    if (!db)
        return;
    if (auto written = database::operations::write_settled_index_marks(db->conn()); !written)
        log::warn(target, "The marks of indexed nodes stay for the next start: {}", written.error().message);
}

Result<std::filesystem::path> prepare_data_dir(const std::optional<std::filesystem::path>& preferred) {
    // 1. The application data directory.
    std::filesystem::path data_dir;
    if (preferred) {
        data_dir = *preferred;
    } else {
        auto resolved = app_data_dir();
        if (!resolved)
            return fail(fmt::format("Failed to get app data dir: {}", resolved.error().message));
        data_dir = *resolved;
    }

    // 2. Create it with every missing parent (0777 before the file-creation mask).
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    if (ec)
        return fail(
            fmt::format("Failed to create app data dir at {}: {}", quote_path(data_dir.string()), ec.message()));
    return data_dir;
}

Result<std::unique_ptr<Backend>> run_setup(const SetupOptions& options, const SetupInputs& inputs) {
    // 1–2. The application data directory.
    auto data_dir = TRY(prepare_data_dir(options.data_dir));
    // One process per library: nothing in the directory is touched before its lock is held.
    auto lock =
        options.data_dir_lock ? options.data_dir_lock : std::make_shared<DataDirLock>(TRY(lock_data_dir(data_dir)));
    // A restored library waiting in its staging folder becomes the live one before anything opens it.
    files::apply_staged_restore(data_dir);
    // A restored library that does not open gives way to the one it replaced.
    auto trial = files::settle_restored_library(data_dir, [&] { return library_opens(data_dir); });

    // 3–4. The database.
    auto db_path = (data_dir / database_file_name).string();
    if (!unicode::is_valid_utf8(db_path))
        return fail("Database path contains invalid UTF-8 characters");
    auto conn = TRY(database::operations::init_db(db_path));
    // Nodes whose parent is gone are shown at the top level of their book rather than not at all. A
    // failed repair costs nothing but the repair.
    if (auto detached = database::operations::detach_orphans(conn); !detached)
        log::error(target, "Failed to repair the tree of nodes: {}", detached.error().message);
    else if (*detached > 0)
        log::info(target, "Moved {} nodes without parent to the top level of their book", *detached);
    // After the orphans have joined the top level, so a group they made too is numbered whole.
    if (auto renumbered = database::operations::renumber_out_of_range_siblings(conn); !renumbered)
        log::error(target, "Failed to renumber nodes whose order left 32 bits: {}", renumbered.error().message);
    else if (*renumbered > 0)
        log::info(target, "Renumbered {} nodes whose order left 32 bits", *renumbered);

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
        log::error(target, "CRITICAL: Vector store initialization failed: {}", store.error().message);
        return fail(fmt::format("Vector store error: {}", store.error().message));
    }

    // 9–10. The embedding model.
    std::filesystem::path resources = options.resource_dir ? *options.resource_dir : resource_dir();
    auto model_dir = resources / "models" / model_folder_name;
    // The model's optimised form is kept in the user's cache directory, so later starts map it instead of
    // optimising the model again.
    auto embedder = options.load_embedder
                        ? options.load_embedder(model_dir)
                        : rag::EmbeddingService::new_from_bundled(model_dir, rag::default_model_cache_dir());
    if (!embedder) {
        log::error(target, "CRITICAL: Embedding service initialization failed: {}", embedder.error().message);
        return fail(fmt::format("Embedding service error: {}", embedder.error().message));
    }

    // 11–13. Shared state, the cloud session and the cloud API client.
    std::unique_ptr<Backend> backend(new Backend(std::move(conn), std::move(*store), std::move(*embedder),
                                                 options.endpoints, options.search, std::move(data_dir), inputs));
    backend->m_data_dir_lock = std::move(lock);
    backend->m_services.allow_loopback_fetch = options.allow_loopback_fetch;
    // Index rows left stale or behind by a crash are put right on a thread of its own: the window does
    // not wait for it.
    backend->m_index_repair = manuscript::IndexRepair::start(backend->services());
    // The library a restore replaced is kept through the start that first opened the restored one, so
    // that start can fail without losing it; any later successful start lets it go.
    if (trial == files::RestoreTrial::None)
        files::drop_previous_library(backend->services().app_data_dir);
    return backend;
}

} // namespace velmora::startup

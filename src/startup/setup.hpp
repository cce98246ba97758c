// The set-up step: everything the commands share, prepared once before the first command is served.
// Stages run strictly in order; the first failure ends the step with one message (the caller turns it
// into a fatal stop of the process) and releases what was opened, newest first.
#pragma once

#include "app/services.hpp"
#include "database/init_db.hpp"
#include "providers/endpoints.hpp"
#include "research/search_settings.hpp"
#include "startup/data_dir_lock.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace velmora::manuscript {
class IndexRepair;
} // namespace velmora::manuscript

namespace velmora::startup {

// Fixed names under the data and resource directories (the vector store names its own directory).
using database::database_file_name;
inline constexpr const char* model_folder_name = "all-MiniLM-L6-v2";

struct SetupOptions {
    // Defaults: the desktop's per-user data directory and the program's resource directory.
    std::optional<std::filesystem::path> data_dir;
    std::optional<std::filesystem::path> resource_dir;
    // Builds the embedding service from the model folder. Default: the bundled ONNX model.
    std::function<Result<std::unique_ptr<rag::EmbeddingService>>(const std::filesystem::path&)> load_embedder;
    // The addresses of the outside services; the cloud API client uses `cloud`.
    providers::ProviderEndpoints endpoints = providers::ProviderEndpoints::defaults();
    // The web search's page and blocked domains.
    research::SearchSettings search = research::SearchSettings::defaults();
    // The data directory's lock when the caller took it already (before opening anything there itself);
    // without it set-up takes the lock first and fails when another process holds it.
    std::shared_ptr<DataDirLock> data_dir_lock;
    // Lets outside content reach loopback addresses (Services::allow_loopback_fetch): tests only.
    bool allow_loopback_fetch = false;
};

// What set-up cannot make itself. The caller owns these and keeps them for as long as commands run.
struct SetupInputs {
    app::EventSink& events;
    files::DialogService& dialogs;
    secrets::SecretStore& secrets;
    // The shell's hidden-window scraper; none in a process without windows.
    research::WindowScraper* window_scraper = nullptr;
};

// Everything set-up opened, owned for the life of the process, and the complete services that lend it
// to the commands.
class Backend {
public:
    ~Backend();
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    app::Services& services() { return m_services; }
    // Deletes the pending marks of nodes indexed since the last save (database/index_marks.hpp), so the
    // next start does not rebuild them again. The program ends without destroying the backend, so it
    // calls this first; the destructor does it too. A failure only leaves the marks.
    void write_settled_index_marks();
    // The repair of the index that set-up started (see manuscript/index_repair.hpp).
    manuscript::IndexRepair& index_repair() { return *m_index_repair; }

private:
    friend Result<std::unique_ptr<Backend>> run_setup(const SetupOptions& options, const SetupInputs& inputs);
    Backend(database::Connection conn, std::unique_ptr<rag::VectorStore> store,
            std::unique_ptr<rag::EmbeddingService> embedder, providers::ProviderEndpoints endpoints,
            research::SearchSettings search, std::filesystem::path data_dir, const SetupInputs& inputs);

    // Declared first, so it is let go only after everything else has closed.
    std::shared_ptr<DataDirLock> m_data_dir_lock;
    app::SharedDb m_db;
    std::unique_ptr<rag::VectorStore> m_vector_store;
    std::unique_ptr<rag::EmbeddingService> m_embedding_service;
    std::shared_ptr<cloud::AuthManager> m_auth;
    std::unique_ptr<cloud::APIClient> m_api;
    providers::ProviderEndpoints m_endpoints;
    research::SearchSettings m_search;
    app::Services m_services;
    std::unique_ptr<manuscript::IndexRepair> m_index_repair;
};

// Stages 1–2 alone: the application data directory (`preferred`, else the desktop's), created with every
// missing parent. The program calls it first when something it builds before set-up needs the directory.
Result<std::filesystem::path> prepare_data_dir(const std::optional<std::filesystem::path>& preferred);

Result<std::unique_ptr<Backend>> run_setup(const SetupOptions& options, const SetupInputs& inputs);

// "quoted" with backslash escapes for quotes, backslashes, control characters and bytes that are not UTF-8.
std::string quote_path(std::string_view path);

} // namespace velmora::startup

// Complete services for tests that drive commands: a fresh database and vector store in a directory of
// their own, the fake embedder, an in-memory secret store, a signed-out cloud session, events that are
// dropped and dialogs that are cancelled. Every outside address is a closed loopback port unless the test
// names its fakes. A test may lend its own event sink, dialogs or secret store instead.
#pragma once

#include "app/command.hpp"
#include "cloud/api_client.hpp"
#include "cloud/auth_manager.hpp"
#include "fakes/fake_embedder.hpp"
#include "fakes/memory_secret_store.hpp"
#include "files/dialog_service.hpp"
#include "providers/endpoints.hpp"
#include "rag/vector_store.hpp"
#include "research/search_settings.hpp"

#include <filesystem>
#include <memory>

namespace velmora::testing {

// Every address a closed port: a test that reaches one by mistake fails at once.
providers::ProviderEndpoints closed_endpoints();
// The search page at a closed port, with the product's blocked domains.
research::SearchSettings closed_search();

// Stand-ins for a program without a desktop: events go nowhere and every file dialog is cancelled.
struct DropEvents final : app::EventSink {
    void emit(std::string_view, std::string) override {}
};
struct CancelDialogs final : files::DialogService {
    std::optional<std::string> open_file(const files::FileFilter&) override { return std::nullopt; }
    std::optional<std::string> save_file(std::string_view) override { return std::nullopt; }
};

// Where the database lives: a file "velmora.db" in the directory, or memory alone (no file locks, for
// measuring what runs above the database).
enum class TestDatabase { File, Memory };

struct TestServicesOptions {
    providers::ProviderEndpoints endpoints = closed_endpoints();
    research::SearchSettings search = closed_search();
    TestDatabase database = TestDatabase::File;
    rag::VectorStore::Clock clock = rag::VectorStore::system_clock_ms;
    app::EventSink* events = nullptr;                  // none: events are dropped
    files::DialogService* dialogs = nullptr;           // none: every dialog is cancelled
    secrets::SecretStore* secrets = nullptr;           // none: an in-memory store
    research::WindowScraper* window_scraper = nullptr; // none: no hidden windows
};

class TestServices {
public:
    explicit TestServices(TestServicesOptions options = {});
    ~TestServices();
    TestServices(const TestServices&) = delete;
    TestServices& operator=(const TestServices&) = delete;

    app::Services& get() { return m_services; }
    app::Services* operator->() { return &m_services; }

    // The directory that holds the database ("velmora.db") and the vector store.
    const std::filesystem::path& dir() const { return m_dir; }
    FakeEmbedder& embedder() { return *m_embedder; }
    MemorySecretStore& memory_secrets() { return m_memory_secrets; }
    providers::ProviderEndpoints& endpoints() { return m_endpoints; }
    research::SearchSettings& search() { return m_search; }

private:
    std::filesystem::path m_dir;
    providers::ProviderEndpoints m_endpoints;
    research::SearchSettings m_search;
    app::SharedDb m_db;
    std::unique_ptr<rag::VectorStore> m_vector_store;
    std::unique_ptr<FakeEmbedder> m_embedder;
    std::shared_ptr<cloud::AuthManager> m_auth;
    cloud::APIClient m_api;
    DropEvents m_drop_events;
    CancelDialogs m_cancel_dialogs;
    MemorySecretStore m_memory_secrets;
    app::Services m_services;
};

} // namespace velmora::testing

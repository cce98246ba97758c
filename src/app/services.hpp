// The shared objects of the process that every command receives. Set-up returns them complete, so no
// handler checks for a missing one. Services only borrows: set-up's result owns what set-up made, and
// the program (or the test host) owns what it gave set-up, both for as long as commands run.
#pragma once

#include "app/event_sink.hpp"
#include "app/shared_db.hpp"
#include "common/http_client.hpp"

#include <filesystem>
#include <memory>

namespace velmora::cloud {
class AuthManager;
class APIClient;
} // namespace velmora::cloud

namespace velmora::files {
class DialogService;
} // namespace velmora::files

namespace velmora::providers {
struct ProviderEndpoints;
} // namespace velmora::providers

namespace velmora::rag {
class VectorStore;
class EmbeddingService;
} // namespace velmora::rag

namespace velmora::research {
struct SearchSettings;
class WindowScraper;
} // namespace velmora::research

namespace velmora::secrets {
class SecretStore;
} // namespace velmora::secrets

namespace velmora::app {

struct Services {
    SharedDb& db;
    rag::VectorStore& vector_store;
    rag::EmbeddingService& embedding_service;
    // The cloud session. Shared because the cloud providers a command creates keep a handle of their own.
    std::shared_ptr<cloud::AuthManager> auth;
    cloud::APIClient& api;
    EventSink& events;
    files::DialogService& dialogs;
    // The desktop's secret store: provider API keys and the cloud-backup password.
    secrets::SecretStore& secrets;
    // Addresses of the outside services: the build's in the product, loopback fakes in tests.
    const providers::ProviderEndpoints& endpoints;
    // The web search's page and blocked domains, beside the other outside addresses.
    const research::SearchSettings& search;
    std::filesystem::path app_data_dir;
    // Hidden windows that render a page for its text: the shell's, where there is a window. Absent in a
    // process without one, where research takes only what a plain fetch of a page gives.
    research::WindowScraper* window_scraper = nullptr;
    // Outside content (result pages, generated-image addresses) may reach loopback addresses as well as
    // public ones: only for tests that serve such pages from loopback fakes. Link-local and private
    // addresses stay refused.
    bool allow_loopback_fetch = false;

    http::Reach outside_reach() const {
        return allow_loopback_fetch ? http::Reach::PublicOrLoopback : http::Reach::Public;
    }
};

} // namespace velmora::app

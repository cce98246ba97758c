/*
 * Builds the services a command test runs on and removes their directory afterwards. The
 * constructor makes a fresh directory, opens the database and the vector store, and puts them into
 * one app::Services together with the lent or built-in event sink, dialogs and secret store. A
 * database or store that fails to open throws, so a test never runs on half-built services.
 */
#include "fakes/test_services.hpp"

#include "common/uuid.hpp"
#include "database/init_db.hpp"

#include <gtest/gtest.h>

namespace velmora::testing {

namespace {

std::filesystem::path fresh_dir() {
    // Memory-backed when the machine has it: every schema statement syncs, and a disk makes that slow.
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : ::testing::TempDir();
    // A new UUID for each call keeps tests that run at the same time out of each other's files.
    auto dir = base / ("velmora_services_" + new_uuid_v4());
    std::filesystem::create_directories(dir);
    return dir;
}

database::Connection open_database(const std::filesystem::path& dir, TestDatabase kind) {
    auto conn =
        database::operations::init_db(kind == TestDatabase::Memory ? ":memory:" : (dir / "velmora.db").string());
    if (!conn)
        throw std::runtime_error("test database: " + conn.error().message);
    return std::move(*conn);
}

std::unique_ptr<rag::VectorStore> open_store(const std::filesystem::path& dir, rag::VectorStore::Clock clock) {
    auto store = rag::VectorStore::open((dir / rag::VectorStore::directory_name).string(), std::move(clock));
    if (!store)
        throw std::runtime_error("test vector store: " + store.error().message);
    return std::move(*store);
}

} // namespace

providers::ProviderEndpoints closed_endpoints() {
    const std::string closed = "http://127.0.0.1:1";
    return providers::ProviderEndpoints{closed, closed, closed, closed, closed, closed, closed + "/models.json"};
}

research::SearchSettings closed_search() {
    auto search = research::SearchSettings::defaults();
    // Only the page address changes; the other defaults stay as they are.
    search.html_base = "http://127.0.0.1:1";
    return search;
}

// Members are initialized in the order the header declares them, and that order must hold: m_dir
// before the database and store that use it, m_endpoints before m_api, and m_services last, since
// it is built from the others.
TestServices::TestServices(TestServicesOptions options)
    : m_dir(fresh_dir()), m_endpoints(std::move(options.endpoints)), m_search(std::move(options.search)),
      m_db(open_database(m_dir, options.database)), m_vector_store(open_store(m_dir, std::move(options.clock))),
      m_embedder(std::make_unique<FakeEmbedder>()), m_auth(std::make_shared<cloud::AuthManager>()),
      m_api(m_endpoints.cloud), m_services{m_db,
                                           *m_vector_store,
                                           *m_embedder,
                                           m_auth,
                                           m_api,
                                           options.events ? *options.events : m_drop_events,
                                           options.dialogs ? *options.dialogs : m_cancel_dialogs,
                                           options.secrets ? *options.secrets : m_memory_secrets,
                                           m_endpoints,
                                           m_search,
                                           m_dir,
                                           options.window_scraper} {}

TestServices::~TestServices() {
    std::error_code ec;
    // The error_code overload reports a failed removal instead of throwing, which would terminate
    // the program from a destructor.
    std::filesystem::remove_all(m_dir, ec);
}

} // namespace velmora::testing

/*
 * Sends page operations through app::Bridge and compares the text that comes back. One test builds
 * a bridge from the program's hooks and another from the test host's, then requires equal answers
 * to the same requests. The other test attaches an updater to a bridge, lets it install a signed
 * package from fakes::UpdateServer, and checks the order of events in the page log. Both go
 * through Host::call, which hands over a request, waits for the pool and reads the newest page
 * entry.
 */
#include "app/bridge.hpp"
#include "common/file.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/page_log.hpp"
#include "fakes/test_services.hpp"
#include "fakes/update_server.hpp"
#include "release_signing.hpp"
#include "shell/program_hooks.hpp"
#include "shell/updater.hpp"
#include "testhost/host_bridge.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>

using namespace velmora;
using namespace velmora::shell;
namespace fs = std::filesystem;
namespace fakes = velmora::testing;

namespace {

// One host's bridge as that host builds it, over its own pool, page and secret store.
struct Host {
    // Declaration order matters in this struct: pool and services exist before the dispatcher that
    // takes them, and bridge, declared last, is destroyed before the dispatcher and page it was
    // built with.
    std::shared_ptr<app::TaskPool> pool = std::make_shared<app::TaskPool>(1);
    fakes::TestServices services;
    app::Dispatcher dispatcher{services.get(), std::make_shared<app::CommandRegistry>(), pool};
    fakes::PageLog page;
    std::shared_ptr<fakes::MemorySecretStore> secrets = std::make_shared<fakes::MemorySecretStore>();
    // Empty until the test assigns it, which has to happen before call(), as the hooks differ from
    // test to test.
    std::unique_ptr<app::Bridge> bridge;

    // Waits for the pool to go idle before reading, so an answer produced by a pool task is in the
    // log by then. Events logged ahead of the answer stay in page.entries.
    std::string call(const std::string& name, const std::string& args, app::Caller caller) {
        bridge->handle(name, args, caller, page.answer());
        pool->wait_idle();
        return page.last();
    }
};

} // namespace

// The page meets the same shell operations, answers and texts in the program and in the test host the
// browser tests drive. Only operations that reach no desktop are asked (no browser opens, no restart).
TEST(HostBridges, ProgramAndTestHostAnswerTheSameShellOperations) {
    // Declared before the hosts so that it outlives the program's bridge, whose hooks are made
    // with it.
    MainLoopQueue main_loop;
    Host program, testhost;
    program.bridge = std::make_unique<app::Bridge>(
        program.dispatcher, program.page, program.secrets,
        program_hooks(ProgramHookInputs{"/nonexistent/velmora", {}, nullptr, program.services.get()}, main_loop));
    testhost.bridge = std::make_unique<app::Bridge>(testhost.dispatcher, testhost.page, testhost.secrets,
                                                    testhost::host_hooks(std::make_shared<testhost::DesktopRecord>()));

    struct Case {
        const char* name;
        const char* args;
        app::Caller caller = app::Caller::MainPage;
    };
    // The rows run in order on the same two hosts and build on each other: the first get of
    // cloud_backup_password comes before the set and the second after it, so both a missing and a
    // stored secret are compared. The later set rows must store nothing, or the count of one entry
    // below fails.
    const Case cases[] = {
        {"plugin:app|version", "{}"},
        {"plugin:app|version", "{}", app::Caller::Other},
        {"plugin:process|restart", "{}", app::Caller::Other},
        {"plugin:updater|check", "{}"},
        {"plugin:updater|download_and_install", "{}"},
        {"plugin:opener|open_url", R"({"url":"file:///home/author/.ssh/id_rsa"})"},
        {"plugin:opener|open_url", R"x({"url":"javascript:alert(1)"})x"},
        {"plugin:opener|open_url", "{}"},
        {"plugin:opener|open_url", R"({"url":"https://example.org/"})", app::Caller::Other},
        {"plugin:secret|get", R"({"key":"cloud_backup_password"})"},
        {"plugin:secret|set", R"({"key":"cloud_backup_password","value":"s3cret"})"},
        {"plugin:secret|get", R"({"key":"cloud_backup_password"})"},
        {"plugin:secret|set", R"({"key":"","value":"x"})"},
        {"plugin:secret|set", R"({"key":"k"})"},
        {"plugin:secret|get", R"({"key":"cloud_backup_password"})", app::Caller::Other},
        {"plugin:event|listen", R"({"event":"ai-stream-token","handler":4})"},
        {"plugin:event|listen", R"({"handler":4})"},
        {"plugin:event|unlisten", R"({"event":"ai-stream-token","eventId":4})"},
        {"plugin:app|nothing", "{}"},
        {"getBooks", "{}"},
    };
    for (const auto& c : cases) {
        // The program's answer is the expected value, so a row passes when both hosts agree,
        // refusals included.
        auto expected = program.call(c.name, c.args, c.caller);
        EXPECT_EQ(testhost.call(c.name, c.args, c.caller), expected) << c.name << " " << c.args;
    }
    // The page's secret lands in the same keyring entry in both.
    EXPECT_EQ(testhost.secrets->entries().size(), 1u);
    EXPECT_EQ(testhost.secrets->entries().begin()->first, program.secrets->entries().begin()->first);
    // Deletes after the entries were compared, since this empties both stores. The two calls may
    // be evaluated in either order, which is harmless because each works on its own host.
    EXPECT_EQ(program.call("plugin:secret|delete", R"({"key":"cloud_backup_password"})", app::Caller::MainPage),
              testhost.call("plugin:secret|delete", R"({"key":"cloud_backup_password"})", app::Caller::MainPage));
    EXPECT_TRUE(testhost.secrets->entries().empty());
    EXPECT_TRUE(program.secrets->entries().empty());
}

TEST(HostBridges, UpdaterProgressEventsPrecedeTheAnswer) {
    // The process id keeps simultaneous runs apart, and remove_all clears what an earlier run with
    // the same id left behind.
    auto base = fs::temp_directory_path() / ("velmora-bridge-update-" + std::to_string(::getpid()));
    fs::remove_all(base);
    // base/velmora is the install root given to the updater. Its bin starts out empty, so the
    // program read at the end can have come only from the package.
    fs::create_directories(base / "velmora" / "bin");
    fakes::ReleaseKey key;
    fakes::UpdateServer server;
    auto package = fakes::make_package({{"bin/velmora", "new program"}});
    server.publish({"0.2.0", "Better things", package, key.sign(package)});
    // The configured version is a pre-release of 0.2.0 and therefore older than the published one,
    // which is why the check finds an update.
    auto updater = std::make_shared<Updater>(
        UpdaterConfig{server.manifest_url(), key.public_key_setting(), "0.2.0-beta.13", base / "velmora"});
    Host host;
    app::BridgeHooks hooks;
    attach_updater(hooks, updater);
    host.bridge = std::make_unique<app::Bridge>(host.dispatcher, host.page, host.secrets, std::move(hooks));

    EXPECT_EQ(host.call("plugin:updater|check", "{}", app::Caller::MainPage),
              R"(ok {"version":"0.2.0","body":"Better things"})");
    // Drops the check's answer, so that front() below is the first entry of the download.
    host.page.entries.clear();
    EXPECT_EQ(host.call("plugin:updater|download_and_install", "{}", app::Caller::MainPage), "ok null");
    // Four entries are the least a complete run leaves: Started, one Progress, Finished and the
    // answer. The answer is last, which puts Finished at size() - 2.
    ASSERT_GE(host.page.entries.size(), 4u);
    EXPECT_EQ(host.page.entries.front(),
              "event velmora://updater-progress {\"event\":\"Started\",\"data\":{\"contentLength\":" +
                  std::to_string(package.size()) + "}}");
    EXPECT_EQ(host.page.entries[host.page.entries.size() - 2],
              "event velmora://updater-progress {\"event\":\"Finished\"}");
    EXPECT_EQ(velmora::read_whole_file(base / "velmora" / "bin" / "velmora").value_or(""), "new program");
    fs::remove_all(base);
}

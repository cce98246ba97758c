/*
 * Sends calls to a `Bridge` as a page would and compares the answers, written as `ok` or `error`
 * followed by JSON. Commands go on to the dispatcher, while names starting with `plugin:` reach
 * the shell's own operations: hooks, listeners and the secret store. The fixture's hooks only
 * record what they were asked to do, so a test can tell a refused call from one that got through.
 * `call` waits for the pool before it reads the answer, which lets tests treat tasks and immediate
 * calls alike.
 */
#include "app/bridge.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/page_log.hpp"
#include "fakes/test_services.hpp"

#include <gtest/gtest.h>
#include <mutex>

using namespace velmora;
using namespace velmora::app;
namespace fakes = velmora::testing;

namespace {

struct BridgeFixture : ::testing::Test {
    std::shared_ptr<TaskPool> pool = std::make_shared<TaskPool>(1);
    std::shared_ptr<CommandRegistry> registry = std::make_shared<CommandRegistry>();
    fakes::TestServices services;
    // Members are initialised in the order they are declared, so this must stay below `services`,
    // `registry` and `pool`, which it is built from.
    Dispatcher dispatcher{services.get(), registry, pool};
    fakes::PageLog page;
    std::shared_ptr<fakes::MemorySecretStore> secrets = std::make_shared<fakes::MemorySecretStore>();
    std::vector<std::string> opened;
    int restarts = 0;

    // The hooks keep a pointer to the fixture, so the bridge must not outlive it. `cloud_login` is
    // left unset here, and a bridge made this way answers that sign-in is not found.
    std::unique_ptr<Bridge> make() {
        BridgeHooks hooks;
        hooks.restart = [this]() -> Result<void> {
            ++restarts;
            return {};
        };
        hooks.open_url = [this](const std::string& url) -> Result<void> {
            opened.push_back(url);
            return {};
        };
        return std::make_unique<Bridge>(dispatcher, page, secrets, std::move(hooks));
    }

    std::string call(Bridge& bridge, const std::string& name, const std::string& args,
                     Caller caller = Caller::MainPage) {
        bridge.handle(name, args, caller, page.answer());
        // A command that runs as a task answers from a pool thread; without this wait `last` could
        // return the answer of an earlier call.
        pool->wait_idle();
        return page.last();
    }
};

} // namespace

TEST_F(BridgeFixture, OnlyTheMainPageMayCallCommandsOrShellOperations) {
    registry->add("get_books", [](CommandContext&) -> Result<std::string> { return std::string("[]"); });
    auto bridge = make();
    EXPECT_EQ(call(*bridge, "get_books", "{}"), "ok []");
    EXPECT_EQ(call(*bridge, "plugin:app|version", "{}"), "ok \"0.2.0-beta.13\"");
    // Commands and shell operations give the same refusal for another caller. The list includes
    // the restart, so the counter checked after the loop shows that the refusal comes before the
    // hook runs.
    for (const char* name : {"get_books", "plugin:app|version", "plugin:process|restart", "plugin:secret|get"})
        EXPECT_EQ(call(*bridge, name, R"({"key":"k"})", Caller::Other),
                  "error \"Command " + std::string(name) + " not allowed by ACL\"");
    EXPECT_EQ(restarts, 0);
    EXPECT_EQ(call(*bridge, "getBooks", "{}"), "error \"Command getBooks not found\"");
    EXPECT_EQ(call(*bridge, "plugin:app|nothing", "{}"), "error \"Command plugin:app|nothing not found\"");
    EXPECT_EQ(call(*bridge, "plugin:process|restart", "{}"), "ok null");
    EXPECT_EQ(restarts, 1);
}

TEST_F(BridgeFixture, CloudSignInRunsAsATaskAndReportsItsOutcome) {
    EXPECT_EQ(call(*make(), "plugin:cloud|login", "{}"), "error \"Command plugin:cloud|login not found\"");
    Result<std::string> outcome = fail("The sign-in was not completed in the browser");
    BridgeHooks hooks;
    // The hook reads `outcome` by reference at each call, so assigning to it later changes the
    // next answer without a new bridge. A success is passed on as the JSON it already is, while a
    // failure's message is quoted into a JSON string.
    hooks.cloud_login = [&]() -> Result<std::string> { return outcome; };
    auto bridge = std::make_unique<Bridge>(dispatcher, page, secrets, std::move(hooks));
    EXPECT_EQ(call(*bridge, "plugin:cloud|login", "{}"), "error \"The sign-in was not completed in the browser\"");
    outcome = std::string(R"({"connected":true})");
    EXPECT_EQ(call(*bridge, "plugin:cloud|login", "{}"), R"(ok {"connected":true})");
    EXPECT_EQ(call(*bridge, "plugin:cloud|login", "{}", Caller::Other),
              "error \"Command plugin:cloud|login not allowed by ACL\"");
}

TEST_F(BridgeFixture, ListenersAreCountedPerEventUntilUnlistenedOrThePageGoes) {
    auto bridge = make();
    EXPECT_EQ(call(*bridge, "plugin:event|listen", R"({"event":"ai-stream-token","handler":1})"), "ok 1");
    EXPECT_EQ(call(*bridge, "plugin:event|listen", R"({"event":"ai-stream-token","handler":2})"), "ok 2");
    EXPECT_TRUE(bridge->has_listener("ai-stream-token"));
    EXPECT_FALSE(bridge->has_listener("ai-stream-done"));
    // `eventId` is the number that `listen` answered. Removing 1 leaves 2 in place, so the event
    // still has a listener until that one goes too.
    call(*bridge, "plugin:event|unlisten", R"({"event":"ai-stream-token","eventId":1})");
    EXPECT_TRUE(bridge->has_listener("ai-stream-token"));
    EXPECT_EQ(call(*bridge, "plugin:event|unlisten", R"({"event":"ai-stream-token","eventId":2})"), "ok null");
    EXPECT_FALSE(bridge->has_listener("ai-stream-token"));
    call(*bridge, "plugin:event|listen", R"({"event":"ai-stream-done","handler":3})");
    // Drops the listener without an `unlisten` call, as is needed when a page goes away and can no
    // longer send one.
    bridge->clear_listeners();
    EXPECT_FALSE(bridge->has_listener("ai-stream-done"));
    EXPECT_EQ(call(*bridge, "plugin:event|listen", R"({"handler":3})"),
              "error \"invalid args `event` for command `plugin:event|listen`: command plugin:event|listen missing "
              "required key event\"");
}

TEST_F(BridgeFixture, OpenerHandsOnlyWebAndMailAddressesToTheDesktop) {
    auto bridge = make();
    for (const char* url : {"https://example.org/a?b=c", "http://localhost:11434/", "mailto:help@velmora.app"})
        EXPECT_EQ(call(*bridge, "plugin:opener|open_url", json::ordered{{"url", url}}.dump()), "ok null") << url;
    // These include an absolute path with no scheme and the `velmora:` scheme; both are refused
    // like the others.
    for (const char* url : {"file:///home/author/.ssh/id_rsa", "javascript:alert(1)", "tel:+3312345678",
                            "smb://server/share", "/usr/bin/xterm", "velmora://localhost/index.html"}) {
        // `rfind` from position 0 can match only at the very start, so this is a prefix test; the
        // rest of the message is left open.
        auto answer = call(*bridge, "plugin:opener|open_url", json::ordered{{"url", url}}.dump());
        EXPECT_EQ(answer.rfind("error \"Not allowed to open ", 0), 0u) << url << ": " << answer;
    }
    // The exact list shows that the refused addresses never reached the hook, and that the
    // accepted ones arrived unchanged, once and in order.
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.org/a?b=c", "http://localhost:11434/",
                                                "mailto:help@velmora.app"}));
}

TEST_F(BridgeFixture, CloudBackupPasswordLivesInTheSecretStoreApartFromProviderKeys) {
    auto bridge = make();
    // A key that was never stored answers null as a success, so the page can tell it from a store
    // that cannot be reached, which is an error at the end of this test.
    EXPECT_EQ(call(*bridge, "plugin:secret|get", R"({"key":"cloud_backup_password"})"), "ok null");
    EXPECT_EQ(call(*bridge, "plugin:secret|set", R"({"key":"cloud_backup_password","value":"s3cret pass"})"),
              "ok null");
    EXPECT_EQ(call(*bridge, "plugin:secret|get", R"({"key":"cloud_backup_password"})"), "ok \"s3cret pass\"");
    ASSERT_EQ(secrets->entries().size(), 1u);
    // An entry is filed under a pair of service and key, and the page supplies only the key; the
    // service is fixed on this side.
    EXPECT_EQ(secrets->entries().begin()->first,
              std::make_pair(std::string(page_secret_service), std::string("cloud_backup_password")));
    // The page names only its own entries: a provider's key stays out of reach.
    EXPECT_EQ(call(*bridge, "plugin:secret|get", R"({"key":"openai"})"), "ok null");
    EXPECT_EQ(call(*bridge, "plugin:secret|delete", R"({"key":"cloud_backup_password"})"), "ok null");
    EXPECT_TRUE(secrets->entries().empty());
    EXPECT_EQ(call(*bridge, "plugin:secret|set", R"({"key":"","value":"x"})"),
              "error \"The secret's key cannot be empty\"");

    secrets->set_available(false);
    EXPECT_EQ(call(*bridge, "plugin:secret|get", R"({"key":"cloud_backup_password"})"),
              "error \"Could not reach the desktop secret store: no Secret Service on the session bus\"");
}

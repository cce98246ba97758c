// The real libsecret store against gnome-keyring. The parent tests start a private session bus with
// dbus-run-session, unlock a throwaway keyring in a temporary home on it, and run the session tests
// of this same program there; the session tests do nothing outside such a run, so they never touch
// the keyring of the person running the suite.
#include "secrets/secret_store.hpp"

#include "database/init_db.hpp"
#include "providers/settings_access.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::database {
namespace {

using secrets::LibsecretStore;
using secrets::SecretId;

constexpr const char* session_marker = "VELMORA_SECRET_STORE_SESSION_TEST";

struct ChildRun {
    int status = -1;
    std::string output;
};

// Runs a shell command line and collects its standard output and error.
ChildRun run_command(const std::string& command) {
    ChildRun run;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return run;
    std::array<char, 4096> buffer;
    while (auto n = fread(buffer.data(), 1, buffer.size(), pipe))
        run.output.append(buffer.data(), n);
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class TempHome {
public:
    TempHome() {
        char pattern[] = "/tmp/velmora-keyring-XXXXXX";
        m_path = mkdtemp(pattern) ? pattern : "";
        if (!m_path.empty())
            std::filesystem::create_directories(m_path / "run");
        std::filesystem::permissions(m_path / "run", std::filesystem::perms::owner_all);
    }
    ~TempHome() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    // Environment that keeps the child's keyring files and runtime sockets inside this directory.
    std::string env() const {
        auto p = m_path.string();
        return "env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME=" + p + " XDG_DATA_HOME=" + p +
               "/data XDG_CONFIG_HOME=" + p + "/config XDG_CACHE_HOME=" + p + "/cache XDG_RUNTIME_DIR=" + p + "/run " +
               session_marker + "=1";
    }

private:
    std::filesystem::path m_path;
};

std::string self_path() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

void expect_child_passed(const ChildRun& run, int tests) {
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] " + std::to_string(tests) + " test"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("SKIPPED"), std::string::npos) << run.output;
}

TEST(LibsecretStoreTest, RoundTripsThroughGnomeKeyring) {
    if (run_command("command -v dbus-run-session").status != 0)
        GTEST_SKIP() << "dbus-run-session is not installed";
    TempHome home;
    auto run = run_command(home.env() + " timeout 120 dbus-run-session -- sh -c '" +
                           "printf %s throwaway-password | gnome-keyring-daemon --unlock --components=secrets "
                           ">/dev/null && exec \"$0\" --gtest_filter=\"KeyringSession.*\"' " +
                           self_path());
    expect_child_passed(run, 2);
}

TEST(LibsecretStoreTest, WithoutASecretServiceSavesNoKey) {
    TempHome home;
    auto run = run_command(home.env() + " DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/velmora-bus timeout 120 " +
                           self_path() + " --gtest_filter=\"NoSecretServiceSession.*\"");
    expect_child_passed(run, 1);
}

bool in_child_session() {
    return std::getenv(session_marker) != nullptr;
}

#define SKIP_OUTSIDE_CHILD_SESSION()                                                                                   \
    if (!in_child_session())                                                                                           \
    GTEST_SKIP() << "runs only inside the session that LibsecretStoreTest starts"

TEST(KeyringSession, StoresReplacesAndRemovesEntries) {
    SKIP_OUTSIDE_CHILD_SESSION();
    LibsecretStore store;
    const SecretId backup{"com.qz.velmora.test", "backup-password"};
    const SecretId other{"com.qz.velmora.test", "other"};

    EXPECT_EQ(store.lookup(backup).value(), std::nullopt);
    ASSERT_TRUE(store.store(backup, "Velmora test secret", "first value with ünïcode"));
    ASSERT_TRUE(store.store(other, "Velmora test secret", "other value"));
    EXPECT_EQ(store.lookup(backup).value(), "first value with ünïcode");

    ASSERT_TRUE(store.store(backup, "Velmora test secret", "second"));
    EXPECT_EQ(store.lookup(backup).value(), "second");
    EXPECT_EQ(store.lookup(other).value(), "other value");

    ASSERT_TRUE(store.remove(backup));
    EXPECT_EQ(store.lookup(backup).value(), std::nullopt);
    EXPECT_TRUE(store.remove(backup)) << "removing a missing entry succeeds";
    EXPECT_EQ(store.lookup(other).value(), "other value");
}

TEST(KeyringSession, ProviderKeyTravelsThroughTheKeyring) {
    SKIP_OUTSIDE_CHILD_SESSION();
    LibsecretStore store;
    app::SharedDb db(operations::init_db(":memory:").value());
    const std::string config = R"({"type":"Anthropic","api_key":"sk-ant-keyring","model":"claude"})";
    ASSERT_TRUE(providers::save_provider_settings(db, store, "anthropic", config));
    auto stored = db.lock()->conn().query_one<std::string>("SELECT config FROM provider_configs",
                                                           [](const Row& row) { return row.text(0); });
    EXPECT_EQ(stored.value(), R"({"type":"Anthropic","api_key":"","model":"claude"})");
    EXPECT_EQ(providers::read_active_provider_settings(db, store).value()->config, config);
    EXPECT_EQ(store.lookup(operations::provider_key_id("anthropic")).value(), "sk-ant-keyring");
}

TEST(NoSecretServiceSession, SaveWithKeyFailsAndWritesNothing) {
    SKIP_OUTSIDE_CHILD_SESSION();
    LibsecretStore store;
    auto lookup = store.lookup(SecretId{"com.qz.velmora.test", "x"});
    ASSERT_FALSE(lookup);
    EXPECT_NE(lookup.error().message.find("desktop secret store"), std::string::npos) << lookup.error().message;

    app::SharedDb db(operations::init_db(":memory:").value());
    auto saved =
        providers::save_provider_settings(db, store, "openai", R"({"type":"OpenAI","api_key":"sk-lost","model":"m"})");
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().message.find("The API key could not be stored in the desktop keyring: "), std::string::npos)
        << saved.error().message;
    auto rows = db.lock()->conn().query_one<std::int64_t>(
        "SELECT (SELECT COUNT(*) FROM llm_settings) + (SELECT COUNT(*) FROM provider_configs)",
        [](const Row& row) { return row.i64(0); });
    EXPECT_EQ(rows.value(), 0);
    // Reading without a service still works and gives what the database holds.
    EXPECT_EQ(providers::read_active_provider_settings(db, store).value(), std::nullopt);
}

} // namespace
} // namespace velmora::database

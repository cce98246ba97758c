/*
 * Checks how provider settings are saved and read while the API key is kept apart from the
 * database. A save first moves the key to the secret store and then writes the keyless text to the
 * rows; a read fetches the rows and then puts the key back. The fixture's helpers join these
 * halves and share one in-memory store, but take the connection as a parameter, so a test can
 * bring its own database file. The active provider is read from llm_settings, and provider_configs
 * has a row for each saved provider. The tests look at raw rows, file bytes and the store to see
 * where a key went.
 */
#include "common/file.hpp"
#include "database/provider_settings.hpp"

#include "database/seed.hpp"
#include "fakes/memory_secret_store.hpp"
#include "test_db.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace velmora::database::testing {
namespace {

using namespace operations;

class ProviderSettingsTest : public TestDb {
protected:
    // Returns the raw texts of both tables, with no key put back. UNION ALL keeps duplicates, so
    // the active provider's text counts twice: once for the active row and once for its own row.
    std::vector<std::string> stored_configs() {
        return value(
            conn.query<std::string>("SELECT config FROM llm_settings UNION ALL SELECT config FROM provider_configs",
                                    [](const Row& row) { return row.text(0); }));
    }
    std::vector<std::string> listed_types() {
        std::vector<std::string> types;
        auto all = value(read_all(conn));
        for (const auto& settings : all)
            types.push_back(settings.provider_type);
        return types;
    }

    // A save and the reads as the product pairs them: the secret-store half and the rows' half.
    Result<void> save(Connection& db, std::string_view type, std::string_view config) {
        // If the key cannot be moved, TRY returns the error before a row is touched. The rows then
        // get the text that came back from the move, not the caller's, which may still hold the
        // key.
        auto keyless = TRY(move_api_key_to_secret_store(secrets, type, config));
        return store_provider_config(db, type, keyless);
    }
    Result<std::optional<ProviderSettings>> read_active(Connection& db) {
        // No active provider is a normal answer and not an error, so the empty optional is passed
        // on and there is nothing to put a key into.
        auto active = TRY(get_llm_settings(db));
        if (active)
            restore_api_key(secrets, *active);
        return active;
    }
    Result<std::vector<ProviderSettings>> read_all(Connection& db) {
        auto all = TRY(get_all_provider_configs(db));
        // The loop needs a reference: the key is put into the element itself, and with a copy the
        // returned list would keep its empty keys.
        for (auto& settings : all)
            restore_api_key(secrets, settings);
        return all;
    }

    // Belongs to the fixture object, which is made anew for each test, so keys saved in one test
    // are not there in the next.
    velmora::testing::MemorySecretStore secrets;
};

TEST_F(ProviderSettingsTest, FreshDatabaseHasOnlyTheSeededCloudProvider) {
    EXPECT_EQ(read_active(conn).value(), std::nullopt);
    // Seeding fills the active row but not the list of saved providers, which is why the list is
    // still empty at the end.
    ASSERT_TRUE(seed::seed_default_settings(conn));
    auto active = read_active(conn).value();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->provider_type, "cloud");
    EXPECT_EQ(active->config, R"({"model":"velmora-auto","type":"Cloud"})");
    EXPECT_TRUE(read_all(conn).value().empty());
}

TEST_F(ProviderSettingsTest, SavesListInOrderOfTheLastSave) {
    const std::string openai = R"({"type":"OpenAI","api_key":"","model":"gpt-4o"})";
    const std::string anthropic = R"({"type":"Anthropic","api_key":"","model":"claude"})";
    ASSERT_TRUE(save(conn, "openai", openai));
    ASSERT_TRUE(save(conn, "anthropic", anthropic));
    EXPECT_EQ(read_active(conn).value(), (ProviderSettings{"anthropic", anthropic}));
    EXPECT_EQ(listed_types(), (std::vector<std::string>{"openai", "anthropic"}));

    // The text is the same as before, yet the save must count: openai becomes active again and
    // moves from the front of the list to its end.
    ASSERT_TRUE(save(conn, "openai", openai));
    EXPECT_EQ(read_active(conn).value()->provider_type, "openai");
    EXPECT_EQ(listed_types(), (std::vector<std::string>{"anthropic", "openai"}));
}

// The key must never be written into the database file, and every reader must see it again.
TEST_F(ProviderSettingsTest, KeyLivesInTheSecretStoreOnly) {
    // The process id keeps test runs that go on at the same time out of each other's directory.
    auto dir = std::filesystem::temp_directory_path() / ("velmora-keys-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto path = (dir / "velmora.db").string();
    const std::string key = "sk-live-7f3a9c1e5b";
    {
        // Lives in an inner block so that the connection is gone before the files are read and the
        // directory is removed.
        auto file_db = init_db(path).value();
        ASSERT_TRUE(save(file_db, "openai", R"({"type":"OpenAI","api_key":")" + key + R"(","model":"gpt-4o"})"));
        const std::string expected = R"({"type":"OpenAI","api_key":")" + key + R"(","model":"gpt-4o"})";
        EXPECT_EQ(read_active(file_db).value()->config, expected);
        auto all = read_all(file_db).value();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].config, expected);
        auto stored = file_db.query_one<std::string>("SELECT config FROM llm_settings",
                                                     [](const Row& row) { return row.text(0); });
        EXPECT_EQ(stored.value(), R"({"type":"OpenAI","api_key":"","model":"gpt-4o"})");
    }
    std::string bytes;
    // A page may sit in the write-ahead log or the journal and not in the main file, so all three
    // are searched.
    for (const char* suffix : {"", "-wal", "-journal"}) {
        bytes.append(velmora::read_whole_file(path + suffix).value_or("")); // a missing -wal or -journal adds nothing
    }
    std::filesystem::remove_all(dir);
    // Without this check the search below would also pass if no file had been read at all.
    EXPECT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.find(key), std::string::npos);

    ASSERT_EQ(secrets.entries().size(), 1u);
    const auto& [id, entry] = *secrets.entries().begin();
    EXPECT_EQ(id.second, "openai");
    EXPECT_EQ(entry.secret, key);
}

TEST_F(ProviderSettingsTest, EmptyKeyRemovesTheStoredOne) {
    ASSERT_TRUE(save(conn, "openai", R"({"type":"OpenAI","api_key":"sk-1","model":"m"})"));
    ASSERT_TRUE(save(conn, "anthropic", R"({"type":"Anthropic","api_key":"sk-2","model":"m"})"));
    // Saving an empty key deletes the stored one: openai's entry goes and anthropic's sk-2 stays,
    // which leaves one entry of two.
    ASSERT_TRUE(save(conn, "openai", R"({"type":"OpenAI","api_key":"","model":"m"})"));

    EXPECT_EQ(read_active(conn).value()->config, R"({"type":"OpenAI","api_key":"","model":"m"})");
    auto all = read_all(conn).value();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].config, R"({"type":"Anthropic","api_key":"sk-2","model":"m"})");
    EXPECT_EQ(all[1].config, R"({"type":"OpenAI","api_key":"","model":"m"})");
    EXPECT_EQ(secrets.entries().size(), 1u);
}

// Rows written before keys moved out still carry their key, and texts without a key member (or that do
// not parse) are the callers' business: all of them read back unchanged.
TEST_F(ProviderSettingsTest, TextsOutsideTheKeyRuleReadUnchanged) {
    // Both providers have a key in the store that must not be used here. The openai row still
    // carries sk-legacy, which wins over sk-from-store, and the ollama text has no key member to
    // fill.
    ASSERT_TRUE(secrets.store(provider_key_id("openai"), "label", "sk-from-store"));
    ASSERT_TRUE(secrets.store(provider_key_id("ollama"), "label", "should-not-appear"));
    const char* legacy = R"({"type":"OpenAI","api_key":"sk-legacy","model":"m"})";
    const std::pair<const char*, const char*> rows[] = {
        {"openai", legacy},
        {"ollama", R"({"type":"Ollama","base_url":"http://localhost:11434","model":"llama3"})"},
        {"openai_compatible", "not json at all"},
        {"openrouter", R"({"type":"OpenRouter","api_key":null,"model":"m"})"},
    };
    // Inserted directly, because save() would move the legacy key out of its text.
    for (const auto& [type, config] : rows)
        ASSERT_TRUE(conn.run("INSERT INTO provider_configs (provider_type, config) VALUES (?1, ?2)", type, config));
    auto all = read_all(conn).value();
    ASSERT_EQ(all.size(), std::size(rows));
    // Compared by position, so the rows must also come back in the order of their insertion.
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i].config, rows[i].second);

    // The next save of the legacy provider moves its key out of the text.
    ASSERT_TRUE(save(conn, "openai", legacy));
    auto stored =
        conn.query_one<std::string>("SELECT config FROM llm_settings", [](const Row& row) { return row.text(0); });
    EXPECT_EQ(stored.value(), R"({"type":"OpenAI","api_key":"","model":"m"})");
    // The key read back is sk-legacy and not sk-from-store, so the save has replaced the older
    // entry in the store.
    EXPECT_EQ(read_active(conn).value()->config, legacy);
}

TEST_F(ProviderSettingsTest, AFailedSaveChangesNeitherRow) {
    const std::string openai = R"({"type":"OpenAI","api_key":"","model":"gpt-4o"})";
    ASSERT_TRUE(save(conn, "openai", openai));
    // The trigger hits one of the two tables, and just for anthropic. If the two writes were not
    // undone together, llm_settings could already name anthropic when the insert fails; the reads
    // below must still give openai.
    ASSERT_TRUE(conn.run("CREATE TRIGGER refuse BEFORE INSERT ON provider_configs WHEN NEW.provider_type = 'anthropic' "
                         "BEGIN SELECT RAISE(ABORT, 'disk is full'); END"));
    auto saved = save(conn, "anthropic", R"({"type":"Anthropic","api_key":"","model":"c"})");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "disk is full");
    EXPECT_EQ(read_active(conn).value(), (ProviderSettings{"openai", openai}));
    EXPECT_EQ(listed_types(), (std::vector<std::string>{"openai"}));
}

TEST_F(ProviderSettingsTest, WithoutASecretStoreAKeyIsNeverSaved) {
    secrets.set_available(false);
    auto saved = save(conn, "openai", R"({"type":"OpenAI","api_key":"sk-9","model":"m"})");
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().message.find("The API key could not be stored in the desktop keyring: "), std::string::npos)
        << saved.error().message;
    // An error message may be shown or logged, so it must not quote the key.
    EXPECT_EQ(saved.error().message.find("sk-9"), std::string::npos);
    EXPECT_TRUE(stored_configs().empty());

    // Nothing secret is involved in these saves, so they go through.
    ASSERT_TRUE(save(conn, "openai", R"({"type":"OpenAI","api_key":"","model":"m"})"));
    ASSERT_TRUE(save(conn, "ollama", R"({"type":"Ollama","base_url":"u","model":"m"})"));
    // Three texts for two saves: the active row, which is now ollama's, and one row each for
    // openai and ollama.
    EXPECT_EQ(stored_configs().size(), 3u);
    EXPECT_EQ(listed_types(), (std::vector<std::string>{"openai", "ollama"}));
}

// A text the key rule cannot take apart may still carry a key, so it is never stored.
TEST_F(ProviderSettingsTest, TextsWhoseKeyCannotBeMovedAreRefused) {
    // The array holds its key by position, with no member name to find it by. 1e400 is beyond the
    // range of a double, and the third text lacks its closing brace.
    const std::pair<const char*, const char*> refused[] = {
        {"array form", R"(["OpenAI","sk-arr","m"])"},
        {"number the reader refuses", R"({"type":"OpenAI","api_key":"sk-big","model":"m","n":1e400})"},
        {"not JSON", R"({"type":"OpenAI","api_key":"sk-cut")"},
        {"key that is not a text", R"({"type":"OpenAI","api_key":["sk-list"],"model":"m"})"},
    };
    for (const auto& [name, config] : refused) {
        auto saved = save(conn, "openai", config);
        ASSERT_FALSE(saved) << name;
        // The sample keys all start with "sk-", so one search covers each case.
        EXPECT_EQ(saved.error().message.find("sk-"), std::string::npos) << name;
    }
    EXPECT_TRUE(stored_configs().empty());
    // The refusal has to come before the store is written, or a key would be left there with no
    // row that belongs to it.
    EXPECT_TRUE(secrets.entries().empty());

    // Of two key members the reader keeps the last; the first must not survive in the stored text.
    ASSERT_TRUE(save(conn, "openai", R"({"type":"OpenAI","api_key":"sk-first","api_key":""})"));
    for (const auto& text : stored_configs())
        EXPECT_EQ(text.find("sk-first"), std::string::npos) << text;
}

// A key that was saved and can no longer be read leaves the configuration with its empty key.
TEST_F(ProviderSettingsTest, UnreadableStoreGivesTheEmptyKey) {
    ASSERT_TRUE(save(conn, "openai", R"({"type":"OpenAI","api_key":"sk-1","model":"m"})"));
    // The store goes away after the save, so the key was stored properly. The read must still
    // succeed, with the empty key that the row holds.
    secrets.set_available(false);
    EXPECT_EQ(read_active(conn).value()->config, R"({"type":"OpenAI","api_key":"","model":"m"})");
}

TEST_F(ProviderSettingsTest, ColumnsOfTheWrongStorageClassFailTheRead) {
    // The parameter is bound as a blob, and SQLite does not turn a blob into text on insert, so
    // the reader meets the wrong storage class. The index in the message counts the selected
    // columns from zero.
    ASSERT_TRUE(
        conn.run("INSERT INTO llm_settings (id, provider_type, config) VALUES (1, 'openai', ?1)", Bytes{0x7b, 0x7d}));
    auto active = read_active(conn);
    ASSERT_FALSE(active);
    EXPECT_EQ(active.error().message, "Invalid column type Blob at index: 1, name: config");

    // A good row stands beside the bad one: the whole read must fail, not return ollama alone.
    ASSERT_TRUE(conn.run("INSERT INTO provider_configs (provider_type, config) VALUES ('ollama', '{}')"));
    ASSERT_TRUE(conn.run("INSERT INTO provider_configs (provider_type, config) VALUES (?1, '{}')", Bytes{0x61}));
    auto all = read_all(conn);
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().message, "Invalid column type Blob at index: 0, name: provider_type");
}

} // namespace
} // namespace velmora::database::testing

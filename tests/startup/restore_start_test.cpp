/*
 * Runs set-up repeatedly over one data directory to see what a restore does to the library there.
 * The restore command only stages an archive's library; a later start puts it in place and keeps
 * the replaced one in a folder of its own until the start after that. One test feeds archives that
 * must be refused, the other damages a staged library and then lets a good one through. A backend
 * has to be gone before the next start, because a running one holds the data directory.
 */
#include "app/dispatcher.hpp"
#include "common/json.hpp"
#include "fakes/fake_embedder.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/test_services.hpp"
#include "files/backup_commands.hpp"
#include "files/library_archive.hpp"
#include "files/library_fixture.hpp"
#include "files/staged_restore.hpp"
#include "startup/setup.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace velmora;
namespace fs = std::filesystem;

namespace {

// The spaces at both ends matter: the archive is sealed with this exact text, so a restore command
// that trimmed its argument would no longer match it.
constexpr const char* password = " pass word ";

// Starts of the program over one data directory, and the restore command as the page calls it.
struct RestoreStart : ::testing::Test {
    fs::path root;
    fs::path data;

    void SetUp() override {
        // Process id and test name keep test programs running side by side out of each other's
        // folders. The removal below clears what an earlier process with the same id may have
        // left.
        root = fs::temp_directory_path() / ("velmora-restore-start-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        // Only the path is set; the first start creates the folder.
        data = root / "data";
    }
    void TearDown() override { fs::remove_all(root); }

    velmora::testing::DropEvents events;
    velmora::testing::CancelDialogs dialogs;
    velmora::testing::MemorySecretStore secrets;
    // Declared after the three members it is built from, since members are initialised in the
    // order of declaration.
    startup::SetupInputs inputs{events, dialogs, secrets};

    std::unique_ptr<startup::Backend> start() {
        startup::SetupOptions options;
        options.data_dir = data;
        options.resource_dir = root / "resources";
        options.load_embedder = [](const fs::path&) -> Result<std::unique_ptr<rag::EmbeddingService>> {
            return std::unique_ptr<rag::EmbeddingService>(std::make_unique<velmora::testing::FakeEmbedder>());
        };
        auto backend = startup::run_setup(options, inputs);
        EXPECT_TRUE(backend) << backend.error().message;
        // A failed set-up marks the test and gives null, so callers check the pointer before using
        // it.
        return backend ? std::move(*backend) : nullptr;
    }

    // The answer of restore_backup for the archive file: ok, and the answer's text or error message.
    std::pair<bool, std::string> restore(startup::Backend& backend, const std::string& zip) {
        auto sealed = files::BackupManager::encrypt_data(zip, password);
        EXPECT_TRUE(sealed);
        auto file = root / "backup.enc";
        velmora::testing::write_file(file, *sealed);
        auto registry = std::make_shared<app::CommandRegistry>();
        files::register_backup_commands(*registry);
        auto pool = std::make_shared<app::TaskPool>(1);
        app::Dispatcher dispatcher(backend.services(), registry, pool);
        std::pair<bool, std::string> reply;
        // The arguments travel as JSON text, as they would from the page, so path and password go
        // through the command's own parsing.
        auto args = json::ordered{{"backupPath", file.string()}, {"password", password}};
        dispatcher.dispatch(app::CommandCall{"restore_backup", args.dump(), false, app::Caller::MainPage,
                                             [&](Result<std::string> answer) {
                                                 auto [ok, text] = app::wire_answer(std::move(answer));
                                                 reply = {ok, std::move(text)};
                                             }});
        // The callback writes into the local reply by reference. Waiting for the pool here makes
        // sure the answer is in before it is read and before the locals it refers to go away.
        pool->wait_idle();
        return reply;
    }

    // The author's library: the sample project and a book of their own.
    void write_library() {
        auto backend = start();
        ASSERT_TRUE(backend);
        // The guard is declared after the backend and so is released first. Both end with this
        // function, which leaves the directory free for the next start.
        auto db = backend->services().db.lock();
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->conn().run("INSERT INTO books (id, title) VALUES ('6f1c1a52-2d59-4c53-8a39-5b1f6d0e9a11', "
                                   "'Years of Work')"));
    }

    // Reads the database file itself, so it shows what is on the disk without needing a running
    // backend.
    std::vector<std::string> titles() const { return velmora::testing::book_titles(data / "velmora.db"); }
};

} // namespace

TEST_F(RestoreStart, ArchivesWithoutALibraryAreRefusedAndTheLibraryHoldsAcrossThreeStarts) {
    write_library();
    auto before = titles();
    ASSERT_EQ(std::count(before.begin(), before.end(), "Years of Work"), 1);
    auto source = root / "source";
    velmora::testing::make_library(source, "Foreign");

    // All archives are tried against the same library, so damage done by one would also show in
    // the rounds after it.
    for (auto& c : velmora::testing::hostile_archives(source)) {
        {
            auto backend = start();
            ASSERT_TRUE(backend) << c.what;
            auto [ok, answer] = restore(*backend, c.zip);
            EXPECT_FALSE(ok) << c.what;
            // The answer is JSON text, which is why the expected message carries its own quotes.
            EXPECT_EQ(answer, "\"This backup does not contain a Velmora library\"") << c.what;
            EXPECT_FALSE(fs::exists(data / files::staging_folder_name)) << c.what;
        }
        // A staged library would take effect at the first start, and the replaced one would be
        // dropped at the second. Three starts therefore cover the whole course of a restore, plus
        // one start after it.
        for (int start_number = 1; start_number <= 3; ++start_number) {
            auto backend = start();
            ASSERT_TRUE(backend) << c.what << ", start " << start_number;
            backend.reset();
            EXPECT_EQ(titles(), before) << c.what << ", start " << start_number;
            EXPECT_FALSE(fs::exists(data / files::staging_folder_name)) << c.what;
            EXPECT_FALSE(fs::exists(data / files::previous_folder_name)) << c.what;
        }
    }
}

TEST_F(RestoreStart, ARestoredLibraryThatFailsToOpenFallsBackToTheOldOne) {
    write_library();
    auto before = titles();
    auto source = root / "source";
    velmora::testing::make_library(source, "Restored");
    auto archive = velmora::testing::archive_of(source);
    ASSERT_TRUE(archive);
    {
        auto backend = start();
        ASSERT_TRUE(backend);
        auto [ok, answer] = restore(*backend, *archive);
        ASSERT_TRUE(ok) << answer;
    }
    // The staged database is damaged on the disk after it was checked: its first page is lost.
    auto staged = data / files::staging_folder_name / "library" / "velmora.db";
    auto bytes = velmora::testing::read_file(staged);
    // The file keeps its length, but SQLite's header lies at its very beginning, so the zeroed
    // file can no longer be opened as a database.
    std::fill_n(bytes.begin(), 4096, '\0');
    velmora::testing::write_file(staged, bytes);

    ::testing::internal::CaptureStderr();
    // The start still succeeds when it falls back, so the captured log is the only place where the
    // failed restore is reported.
    auto backend = start();
    auto log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(backend);
    backend.reset();
    EXPECT_NE(log.find("The restored library could not be opened"), std::string::npos) << log;
    EXPECT_NE(log.find("starting with the library it replaced"), std::string::npos) << log;
    EXPECT_EQ(titles(), before);
    // The fallback cleans up fully: a leftover staging folder would otherwise bring the damaged
    // library back at the next start.
    EXPECT_FALSE(fs::exists(data / files::previous_folder_name));
    EXPECT_FALSE(fs::exists(data / files::staging_folder_name));

    // A restore that opens is kept, and the library it replaced stays through its first start.
    {
        auto again = start();
        ASSERT_TRUE(again);
        auto [ok, answer] = restore(*again, *archive);
        ASSERT_TRUE(ok) << answer;
    }
    // The backend is a temporary that ends with this statement, so the database is closed again
    // before its titles are read.
    ASSERT_TRUE(start());
    EXPECT_EQ(titles(), std::vector<std::string>{"Restored"});
    EXPECT_EQ(velmora::testing::book_titles(data / files::previous_folder_name / "velmora.db"), before);
    // The second start after the restore is the one that drops the replaced library.
    ASSERT_TRUE(start());
    EXPECT_EQ(titles(), std::vector<std::string>{"Restored"});
    EXPECT_FALSE(fs::exists(data / files::previous_folder_name));
}

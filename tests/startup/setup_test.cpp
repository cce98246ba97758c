/*
 * Runs the program's set-up against temporary directories with a fake model and checks what it
 * leaves on the disk and which error it returns. Covered are a repeated start, the lock that gives
 * the data directory to one holder, and failures at successive stages. The lock lives as long as
 * the backend, so a test must reset one backend before it expects another start over the same
 * directory to succeed. The lock test also forks a child, to have a holder with a different
 * process id.
 */
#include "startup/setup.hpp"

#include "database/records.hpp"
#include "fakes/fake_embedder.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/test_services.hpp"
#include "rag/embedding_service.hpp"
#include "rag/vector_store.hpp"

#include <csignal>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace velmora;

namespace {

struct SetupTest : ::testing::Test {
    std::filesystem::path root;

    void SetUp() override {
        root =
            std::filesystem::temp_directory_path() / ("velmora-setup-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
    }
    void TearDown() override {
        std::error_code ec;
        // Deleting an entry needs write permission on its parent folder, so the owner's rights on
        // the root are restored first. The error code keeps a failed clean-up from throwing.
        std::filesystem::permissions(root, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(root, ec);
    }

    velmora::testing::DropEvents events;
    velmora::testing::CancelDialogs dialogs;
    velmora::testing::MemorySecretStore secrets;
    startup::SetupInputs inputs{events, dialogs, secrets};

    startup::SetupOptions options(std::filesystem::path data_dir) {
        startup::SetupOptions o;
        o.data_dir = std::move(data_dir);
        o.resource_dir = root / "resources";
        o.load_embedder = [](const std::filesystem::path&) -> Result<std::unique_ptr<rag::EmbeddingService>> {
            return std::unique_ptr<rag::EmbeddingService>(std::make_unique<velmora::testing::FakeEmbedder>());
        };
        return o;
    }
};

// Gives -1 when the query fails, a value no real count can equal.
std::int64_t count_books(app::Services& services) {
    auto guard = services.db.lock();
    EXPECT_TRUE(guard);
    auto n = guard->conn().query_one<std::int64_t>("SELECT count(*) FROM books",
                                                   [](const database::Row& r) { return r.i64(0); });
    EXPECT_TRUE(n);
    return n ? *n : -1;
}

} // namespace

TEST_F(SetupTest, SecondStartReusesTheDataDirectory) {
    // Two levels are missing here, so set-up has to create the parent folder as well.
    auto data = root / "nested" / "com.qz.velmora";
    auto first = startup::run_setup(options(data), inputs);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_TRUE(std::filesystem::exists(data / "velmora.db"));
    EXPECT_TRUE(std::filesystem::is_directory(data / rag::VectorStore::directory_name));
    EXPECT_TRUE((*first)->services().auth);
    auto books = count_books((*first)->services());
    EXPECT_GE(books, 1); // the sample project
    // Destroys the backend inside the result, which releases the directory for the second start.
    first->reset();

    auto second = startup::run_setup(options(data), inputs);
    ASSERT_TRUE(second) << second.error().message;
    // An equal count shows that the sample project is not seeded a second time.
    EXPECT_EQ(count_books((*second)->services()), books);
}

TEST_F(SetupTest, OneProcessAtATimeHoldsTheDataDirectory) {
    auto data = root / "library";
    auto first = startup::run_setup(options(data), inputs);
    ASSERT_TRUE(first) << first.error().message;
    // The lock also holds within one process: the first backend is still alive here.
    EXPECT_FALSE(startup::run_setup(options(data), inputs));

    // A holder in another process: a child takes the lock and waits; set-up here is refused.
    first->reset();
    // The pipe orders the two processes. Without it the parent could run set-up before the child
    // has the lock, and the refusal would depend on timing.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The lock belongs to this local, so the child must stay inside the block; it pauses there
        // until it is killed. It reports '1' when it got the lock and '0' when it did not.
        auto held = startup::lock_data_dir(data);
        char byte = held ? '1' : '0';
        (void)!::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    // Blocks until the child has reported.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, '1');
    auto refused = startup::run_setup(options(data), inputs);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::Validation);
    EXPECT_NE(refused.error().message.find("Velmora is already running with the library at"), std::string::npos)
        << refused.error().message;
    // The process id in the message must be the child's, which shows that it names the actual
    // holder and not the process being refused.
    EXPECT_NE(refused.error().message.find(fmt::format("(process {})", child)), std::string::npos)
        << refused.error().message;
    // A holder killed outright leaves nothing that blocks the next start.
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    auto after = startup::run_setup(options(data), inputs);
    ASSERT_TRUE(after) << after.error().message;
}

TEST_F(SetupTest, FailuresNameTheirStage) {
    // A data directory whose name is not UTF-8 is created, then the database path is refused.
    auto bad = root / std::string("bad\xff");
    auto result = startup::run_setup(options(bad), inputs);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Database path contains invalid UTF-8 characters");
    EXPECT_TRUE(std::filesystem::is_directory(bad));
    EXPECT_FALSE(std::filesystem::exists(bad / "velmora.db"));

    if (::geteuid() != 0) { // root ignores directory permissions
        auto locked = root / "locked";
        std::filesystem::create_directories(locked);
        // Without the write bit the folder can still be entered and listed, but nothing can be
        // created in it.
        std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        auto denied = startup::run_setup(options(locked / "data"), inputs);
        ASSERT_FALSE(denied);
        // Searching backwards from position 0 can only match at the start, so this compares the
        // prefix and leaves the system's own error text open.
        EXPECT_EQ(denied.error().message.rfind(
                      "Failed to create app data dir at \"" + (locked / "data").string() + "\": ", 0),
                  0u)
            << denied.error().message;
    }

    // Without the model files the database is made and seeded, and the start ends with the read error.
    auto o = options(root / "nomodel");
    // With no loader given, set-up reads the model from the resource folder, which the fixture
    // never creates.
    o.load_embedder = nullptr;
    auto no_model = startup::run_setup(o, inputs);
    ASSERT_FALSE(no_model);
    EXPECT_EQ(no_model.error().message.rfind("Embedding service error: Failed to read model.onnx: ", 0), 0u)
        << no_model.error().message;
    // The database outlives the failed start, which shows that the model is loaded after it.
    EXPECT_TRUE(std::filesystem::exists(root / "nomodel" / "velmora.db"));
}

TEST(QuotePath, EscapesLikeADebugString) {
    EXPECT_EQ(startup::quote_path("/a \"b\"\\c"), R"("/a \"b\"\\c")");
    // A byte that is not valid UTF-8 becomes an uppercase hex escape, and a newline becomes a
    // backslash and an n.
    EXPECT_EQ(startup::quote_path(std::string("x\xff\n")), R"("x\xFF\n")");
}

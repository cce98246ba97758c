#include "cloud/auth_manager.hpp"
#include "common/file.hpp"
#include "fakes/fake_model_services.hpp"
#include "fakes/test_services.hpp"
#include "files/backup_commands.hpp"
#include "files/library_archive.hpp"
#include "files/library_fixture.hpp"
#include "files/staged_restore.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace velmora;
using velmora::testing::FakeCloud;
namespace fs = std::filesystem;

namespace {

struct BackupFixture {
    FakeCloud cloud;
    velmora::testing::TestServices services{[this] {
        velmora::testing::TestServicesOptions options;
        options.endpoints.cloud = cloud.base();
        return options;
    }()};

    void sign_in() {
        cloud.accept_token("session-1");
        services->auth->set_jwt("session-1");
    }
};

} // namespace

TEST(CloudBackup, UploadsTheLibraryToTheHandedOutAddress) {
    BackupFixture fx;
    fx.sign_in();
    auto answer = files::cloud_backup(fx.services.get(), "pw");
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, R"({"success":true,"message":"Consolidated backup uploaded successfully"})");

    auto asked = fx.cloud.requests_to("/backup/presigned-url");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].header("authorization"), "Bearer session-1");
    EXPECT_EQ(asked[0].header("content-type"), "application/json");
    EXPECT_EQ(asked[0].body, R"({"filename":"velmora_vault.enc"})");
    auto put = fx.cloud.requests_to("/upload/1");
    ASSERT_EQ(put.size(), 1u);
    EXPECT_EQ(put[0].query.at("signature"), "s3cr3t");
    EXPECT_EQ(put[0].header("authorization"), "");
    EXPECT_EQ(put[0].header("content-type"), "");

    auto uploads = fx.cloud.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    auto archive = files::BackupManager::decrypt_data(uploads[0], "pw");
    ASSERT_TRUE(archive) << archive.error().message;
    fs::path out = fx.services.dir() / "unpacked";
    ASSERT_TRUE(files::BackupManager::extract_archive(*archive, out));
    EXPECT_TRUE(fs::is_regular_file(out / "velmora.db"));
    EXPECT_TRUE(fs::is_regular_file(out / "vector_store" / "vectors.sqlite3"));
}

TEST(CloudBackup, FailuresNameTheStepAndNeverTheUploadAddress) {
    using Address = FakeCloud::UploadAddressReply;
    using Upload = FakeCloud::UploadReply;
    struct Case {
        const char* what;
        bool signed_in;
        Address address;
        Upload upload;
        std::string message; // a prefix for the transport's own texts
    } cases[] = {
        {"no session", false, Address::Address, Upload::Keep, "Failed to get upload URL: 401 Unauthorized"},
        {"no file_key", true, Address::WithoutFileKey, Upload::Keep,
         "error decoding response body: missing field `file_key`"},
        {"junk", true, Address::Junk, Upload::Keep, "error decoding response body: "},
        {"server error", true, Address::Address, Upload::ServerError, "Upload failed: 500 Internal Server Error"},
        {"dropped", true, Address::Address, Upload::DropConnection, "error decoding response body: "},
    };
    for (auto& c : cases) {
        BackupFixture fx;
        if (c.signed_in)
            fx.sign_in();
        fx.cloud.backup_replies(c.address, c.upload);
        auto answer = files::cloud_backup(fx.services.get(), "pw");
        ASSERT_FALSE(answer) << c.what;
        EXPECT_TRUE(answer.error().message.starts_with(c.message)) << c.what << ": " << answer.error().message;
        EXPECT_EQ(answer.error().message.find("/upload/"), std::string::npos) << c.what;
        EXPECT_EQ(answer.error().message.find("s3cr3t"), std::string::npos) << c.what;
        // Sent once: no refresh, no retry.
        EXPECT_EQ(fx.cloud.requests_to("/backup/presigned-url").size(), 1u) << c.what;
        EXPECT_TRUE(fx.cloud.uploads().empty()) << c.what;
    }
}

TEST(RestoreBackup, StagesAGoodArchiveAndRefusesAnythingElse) {
    BackupFixture fx;
    auto data = fx.services.dir();
    auto live_before = read_whole_file(data / "velmora.db");
    ASSERT_TRUE(live_before);

    auto missing = files::restore_backup(fx.services.get(), data / "no \"such\" file.enc", "pw");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "Backup file not found: \"" + (data / "no \\\"such\\\" file.enc").string() + "\"");

    // A library as the program leaves it, closed and whole (the open store's rows may still lie in its log).
    velmora::testing::make_library(data / "source", "Archived");
    auto archive = files::BackupManager::create_archive(data / "source");
    ASSERT_TRUE(archive);
    auto sealed = files::BackupManager::encrypt_data(*archive, "pw");
    ASSERT_TRUE(sealed);
    auto file = data / "backup.enc";
    std::ofstream(file, std::ios::binary) << *sealed;

    auto wrong = files::restore_backup(fx.services.get(), file, "PW");
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().message.starts_with("Decryption failed: "));
    EXPECT_FALSE(fs::exists(data / files::staging_folder_name));

    auto restored = files::restore_backup(fx.services.get(), file, "pw");
    ASSERT_TRUE(restored) << restored.error().message;
    EXPECT_EQ(*restored,
              R"({"success":true,"message":"Backup restored successfully. Please restart the app to apply changes."})");
    EXPECT_TRUE(fs::exists(data / files::staging_folder_name / "ready"));
    EXPECT_TRUE(fs::is_regular_file(data / files::staging_folder_name / "library" / "velmora.db"));
    // The open library is untouched until the next start.
    EXPECT_EQ(read_whole_file(data / "velmora.db"), live_before);
}

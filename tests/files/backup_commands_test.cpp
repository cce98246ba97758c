/*
 * Drives the cloud backup and the restore command end to end, against a loopback cloud and a
 * service set with its own data folder. A backup is checked by decrypting and unpacking the bytes
 * the fake cloud received. A restore is judged by its message, by what lies in the staging folder
 * and by the bytes of the live database, which must stay as they were while the library is open.
 * Small builders write zstd frames and ZIP fields by hand, so that a few bytes can claim or yield
 * gigabytes.
 */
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
#include <sodium.h>
#include <zstd.h>

using namespace velmora;
using velmora::testing::FakeCloud;
namespace fs = std::filesystem;

namespace {

// The member order matters: the initialiser of the services reads the fake's base address, so the
// cloud must be built before them. It is also destroyed after them.
struct BackupFixture {
    FakeCloud cloud;
    velmora::testing::TestServices services{[this] {
        velmora::testing::TestServicesOptions options;
        options.endpoints.cloud = cloud.base();
        return options;
    }()};

    // Both sides need the same token: the fake has to accept it and the auth manager has to hold
    // it. Without this call the request for an upload address ends in 401.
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
    // The handed-out address carries its own signature in the query, so the upload must not send
    // the session token along. Both headers have to read as empty.
    auto put = fx.cloud.requests_to("/upload/1");
    ASSERT_EQ(put.size(), 1u);
    EXPECT_EQ(put[0].query.at("signature"), "s3cr3t");
    EXPECT_EQ(put[0].header("authorization"), "");
    EXPECT_EQ(put[0].header("content-type"), "");

    auto uploads = fx.cloud.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    // Decrypting with the password given to the backup proves that the cloud got the sealed
    // archive and not the plain library.
    auto archive = files::BackupManager::decrypt_data(uploads[0], "pw");
    ASSERT_TRUE(archive) << archive.error().message;
    fs::path out = fx.services.dir() / "unpacked";
    ASSERT_TRUE(velmora::testing::extract_bytes(*archive, out));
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
    // A fresh fixture for each case keeps the request counts and the replies set on the fake from
    // leaking into the next one.
    for (auto& c : cases) {
        BackupFixture fx;
        if (c.signed_in)
            fx.sign_in();
        fx.cloud.backup_replies(c.address, c.upload);
        auto answer = files::cloud_backup(fx.services.get(), "pw");
        ASSERT_FALSE(answer) << c.what;
        EXPECT_TRUE(answer.error().message.starts_with(c.message)) << c.what << ": " << answer.error().message;
        // The path and the signature together would let a reader of the message use the upload
        // address, so neither may show up in the error text.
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

    // The quotes in the file name show that the message prints the path in escaped form, with a
    // backslash before each inner quote.
    auto missing = files::restore_backup(fx.services.get(), data / "no \"such\" file.enc", "pw");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "Backup file not found: \"" + (data / "no \\\"such\\\" file.enc").string() + "\"");

    // A library as the program leaves it, closed and whole (the open store's rows may still lie in its log).
    velmora::testing::make_library(data / "source", "Archived");
    auto archive = velmora::testing::archive_of(data / "source");
    ASSERT_TRUE(archive);
    auto sealed = files::BackupManager::encrypt_data(*archive, "pw");
    ASSERT_TRUE(sealed);
    auto file = data / "backup.enc";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the restore opens the file.
    std::ofstream(file, std::ios::binary) << *sealed;

    // This password differs from the right one only in case. The failure must come before anything
    // is staged.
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

namespace {

// A zstd frame of `blocks` run-length blocks of 128 KiB zeros each, whose header says its length when
// `declared` is set, with a window of 2^`window_log` bytes: a few bytes that expand without end.
std::string zero_frame(std::uint64_t blocks, bool declared, int window_log = 17) {
    std::string frame("\x28\xb5\x2f\xfd", 4);
    // The top two bits of the descriptor give the width of the length field: 0xC0 means eight
    // bytes, 0x00 none at all. The single-segment bit stays clear in both, so a window byte has to
    // follow.
    frame += static_cast<char>(declared ? 0xC0 : 0x00);
    // The window exponent sits above three mantissa bits and counts from 10: a log of 17 gives 7
    // << 3 = 56, a log of 31 gives 21 << 3 = 168. A log below 10 cannot be written this way.
    frame += static_cast<char>((window_log - 10) << 3);
    if (declared) {
        // A shift by 17 multiplies by 128 KiB: 16,384 blocks give 2^14 * 2^17 = 2^31 bytes. The
        // field is little-endian, lowest byte first.
        std::uint64_t size = blocks << 17;
        for (int i = 0; i < 8; ++i)
            frame += static_cast<char>(size >> (8 * i));
    }
    for (std::uint64_t block = 0; block < blocks; ++block) {
        // Bit 0 marks the last block, bits 1 and 2 hold the type (1 is run-length) and the size
        // starts at bit 3. A middle block is 0x100002, stored as 02 00 10, and the last one is
        // 0x100003.
        std::uint32_t header = (1u << 1) | (std::uint32_t(128 * 1024) << 3) | (block + 1 == blocks ? 1u : 0u);
        frame += static_cast<char>(header);
        frame += static_cast<char>(header >> 8);
        frame += static_cast<char>(header >> 16);
        // A run-length block stores just the byte to repeat, so four bytes of input stand for 128
        // KiB of output.
        frame += '\0';
    }
    return frame;
}

// A ZIP whose one entry says it expands to 2 GiB: the central directory's size field is patched.
std::string zip_claiming_two_gib() {
    std::string zip = velmora::testing::make_zip({{"velmora.db", "small"}});
    // This signature starts a central directory entry, and the uncompressed size lies 24 bytes
    // into it. The stored data is still the five bytes of "small", so only the claim is false.
    auto at = zip.find("PK\x01\x02");
    EXPECT_NE(at, std::string::npos);
    std::uint32_t size = 0x80000000u;
    for (int i = 0; i < 4; ++i)
        zip[at + 24 + i] = static_cast<char>(size >> (8 * i));
    return zip;
}

std::string zstd_of(const std::string& data) {
    // The buffer starts at the worst-case size and is then cut to the length that the compressor
    // returns.
    std::string out(ZSTD_compressBound(data.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
    return out;
}

} // namespace

TEST(RestoreBackup, BombsAreRefusedBeforeTheyFillTheDiskOrTheMemory) {
    BackupFixture fx;
    auto data = fx.services.dir();
    auto live_before = read_whole_file(data / "velmora.db");
    const std::string too_far = "This backup expands to far more than its own size and is not restored";
    std::vector<velmora::testing::ZipMember> many;
    // The bound is inclusive, which makes 10,001 empty members, e0 to e10000. They hold no data,
    // so the refusal has to come from their number.
    for (int index = 0; index <= 10000; ++index)
        many.push_back({"e" + std::to_string(index), ""});
    struct Case {
        const char* what;
        std::string payload;
        std::string message;
    } cases[] = {
        // 16,384 blocks of 128 KiB: 2 GiB from 64 KiB.
        {"a frame that says it holds 2 GiB", zero_frame(16384, true), too_far},
        {"a frame that holds 2 GiB without saying so", zero_frame(16384, false), too_far},
        {"a ZIP whose entries say they hold 2 GiB", zstd_of(zip_claiming_two_gib()), too_far},
        {"a ZIP of more entries than any library", zstd_of(velmora::testing::make_zip(many)), too_far},
        {"a frame that asks for a 2 GiB window", zero_frame(1, false, 31),
         "Decompression failed: Frame requires too much memory for decoding"},
    };
    for (auto& c : cases) {
        auto file = data / "bomb.enc";
        // Each payload is sealed with the right password, so decryption succeeds and the refusal
        // must come from the unpacking. The same file is overwritten for every case.
        std::ofstream(file, std::ios::binary) << velmora::testing::seal(c.payload, "pw");
        auto restored = files::restore_backup(fx.services.get(), file, "pw");
        ASSERT_FALSE(restored) << c.what;
        EXPECT_EQ(restored.error().message, c.message) << c.what;
        EXPECT_FALSE(fs::exists(data / files::staging_folder_name)) << c.what;
        EXPECT_EQ(read_whole_file(data / "velmora.db"), live_before) << c.what;
    }
}

TEST(RestoreBackup, ABackupStreamedToTheCloudRestoresByteForByte) {
    // A library larger than any one buffer of the streams, so pieces meet their edges.
    BackupFixture fx;
    fx.sign_in();
    auto data = fx.services.dir();
    // 3 MiB and 77 bytes is 3,145,805, an odd length that leaves a partial piece at the end.
    velmora::testing::write_file(data / "vector_store" / "extra.bin", std::string(3 * (1 << 20) + 77, 'x'));
    auto answer = files::cloud_backup(fx.services.get(), "pw");
    ASSERT_TRUE(answer) << answer.error().message;
    // The backup's work folder must be gone once the upload has succeeded.
    EXPECT_FALSE(fs::exists(data / "backup-work"));
    auto uploads = fx.cloud.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    // The one-shot reader of the format agrees with the streamed writer.
    auto archive = files::BackupManager::decrypt_data(uploads[0], "pw");
    ASSERT_TRUE(archive) << archive.error().message;

    auto file = data / "uploaded.enc";
    std::ofstream(file, std::ios::binary) << uploads[0];
    auto restored = files::restore_backup(fx.services.get(), file, "pw");
    ASSERT_TRUE(restored) << restored.error().message;
    auto staged = data / files::staging_folder_name / "library";
    EXPECT_EQ(read_whole_file(staged / "vector_store" / "extra.bin"),
              read_whole_file(data / "vector_store" / "extra.bin"));
    // The decrypted ZIP is an intermediate step and must not stay beside the staged library.
    EXPECT_FALSE(fs::exists(data / files::staging_folder_name / "archive.zip"));
}

/*
 * These tests follow a library backup from packing the data directory into a ZIP, through
 * encryption and extraction, to the restore that swaps a library in at the next start. For a
 * restore, stage_zip fills a staging folder, apply_staged_restore moves the live library aside and
 * the staged one in, settle_restored_library tries to open the result, and drop_previous_library
 * lets the old one go. The steps share no objects: what passes between them lies in the data
 * directory, as folders and marker files. The tests can therefore imitate an interrupted start by
 * moving files, and judge each step by what is on the disk afterwards.
 */
#include "common/file.hpp"
#include "database/connection.hpp"
#include "database/file_copy.hpp"
#include "files/library_archive.hpp"
#include "files/library_fixture.hpp"
#include "files/staged_restore.hpp"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/resource.h>
#include <zip.h>
#include <zstd.h>

using namespace velmora;
using files::BackupManager;
using velmora::testing::make_zip;
using velmora::testing::read_file;
using velmora::testing::write_file;
namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        // The process id keeps test processes running at the same time apart, and the counter
        // keeps several directories of one process apart.
        path = fs::temp_directory_path() /
               ("velmora-archive-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        // An earlier process with the same id may have left a directory of this name; a test must
        // start from an empty one.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    static int& counter() {
        static int value = 0;
        return value;
    }
};

// Every entry of a ZIP: name, method, Unix mode, in central-directory order.
struct Entry {
    std::string name;
    int method;
    // Holds the file type as well as the permissions, for example 040755 for a directory.
    unsigned mode;
    std::string data;
};

// Reads the archive with libzip directly, so the packing code is checked by an independent reader.
// The source borrows the caller's bytes, and each entry's data is copied out before the archive is
// closed.
std::vector<Entry> entries_of(std::string_view archive) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
    // A fatal assertion needs a function that returns void, so this one carries on; the loop and
    // the clean-up check for null themselves and the result is then empty.
    EXPECT_NE(zip, nullptr);
    std::vector<Entry> out;
    for (zip_int64_t i = 0; zip && i < zip_get_num_entries(zip, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(zip, i, 0, &stat);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(zip, i, 0, &system, &attributes);
        // The size is the uncompressed one, so a single read can fill the buffer.
        std::string data(stat.size, '\0');
        zip_file_t* file = zip_fopen_index(zip, i, 0);
        zip_fread(file, data.data(), data.size());
        zip_fclose(file);
        // The Unix mode is kept in the upper 16 bits of the external attributes.
        out.push_back({stat.name, stat.comp_method, attributes >> 16, data});
    }
    // Discarding closes the archive without trying to write anything back.
    if (zip)
        zip_discard(zip);
    return out;
}

std::string zstd_frame(std::string_view data) {
    // The bound is the worst case for this input; the string is then cut to the size really used.
    // The encryption test takes its expected length from here, so the level must give frames as
    // long as those of encrypt_data.
    std::string out(ZSTD_compressBound(data.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
    return out;
}

} // namespace

TEST(LibraryArchive, PacksTheDatabaseThenTheStoreDepthFirst) {
    TempDir data;
    write_file(data.path / "velmora.db", "database bytes");
    write_file(data.path / "vector_store" / "top.bin", std::string(5000, 'v'));
    write_file(data.path / "vector_store" / "sub" / "inner.bin", "inner");
    fs::create_directories(data.path / "vector_store" / "empty");
    // Lies beside the database and the store but belongs to neither, so it must not be packed.
    write_file(data.path / "elsewhere.txt", "not part of the library");

    auto archive = velmora::testing::archive_of(data.path);
    ASSERT_TRUE(archive) << archive.error().message;
    auto entries = entries_of(*archive);
    // The database, top.bin, sub/, inner.bin and empty/. The store's own directory gets no entry.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].name, "velmora.db");
    EXPECT_EQ(entries[0].data, "database bytes");
    // Beyond the database coming first, the order of siblings is left open, so the other entries
    // are looked up by name.
    std::map<std::string, std::size_t> position;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        position[entries[i].name] = i;
        bool directory = entries[i].name.ends_with('/');
        EXPECT_EQ(entries[i].mode, directory ? 040755u : 0100755u) << entries[i].name;
        EXPECT_EQ(entries[i].method, directory ? ZIP_CM_STORE : ZIP_CM_DEFLATE) << entries[i].name;
    }
    // Indexing the map with a missing name would insert position 0 and blur the order check below,
    // so presence is asserted first.
    ASSERT_TRUE(position.count("vector_store/sub/") && position.count("vector_store/sub/inner.bin"));
    // A directory is followed at once by its own contents.
    EXPECT_EQ(position["vector_store/sub/inner.bin"], position["vector_store/sub/"] + 1);
    EXPECT_TRUE(position.count("vector_store/empty/"));
    EXPECT_EQ(entries[position["vector_store/top.bin"]].data, std::string(5000, 'v'));

    // Nothing at all gives an empty archive.
    TempDir empty;
    auto none = velmora::testing::archive_of(empty.path);
    ASSERT_TRUE(none);
    EXPECT_TRUE(entries_of(*none).empty());
    EXPECT_TRUE(velmora::testing::extract_bytes(*none, empty.path / "out"));
}

TEST(LibraryArchive, ANameThatIsNotUtf8FailsTheArchive) {
    TempDir data;
    // The byte FF never occurs in UTF-8. One such name fails the whole archive; the file is not
    // silently left out.
    write_file(data.path / "vector_store" / "bad\xff.bin", "x");
    auto archive = velmora::testing::archive_of(data.path);
    ASSERT_FALSE(archive);
    EXPECT_EQ(archive.error().message, "Invalid filename");
}

TEST(LibraryArchive, ALiveDatabaseIsArchivedAsItsCopyWithoutJournals) {
    TempDir data;
    auto store_file = data.path / "vector_store" / "vectors.sqlite3";
    fs::create_directories(store_file.parent_path());
    auto conn = database::Connection::open(store_file.string());
    ASSERT_TRUE(conn);
    // Committed rows that live only in the write-ahead log: a plain read of the file would miss them.
    ASSERT_TRUE(conn->execute("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                              "CREATE TABLE t(x); INSERT INTO t VALUES (1), (2), (3);"));
    // Confirms that the setup took effect. The connection has to stay open from here on: closing
    // the last one would normally fold the log into the database and delete it.
    ASSERT_TRUE(fs::exists(store_file.string() + "-wal"));

    // Pairs the file's path with a function that writes its copy through the open connection. The
    // lambda holds the connection by reference, so it must still be alive when the archive is
    // made.
    files::LiveDatabase live{store_file,
                             [&](const fs::path& copy) { return database::copy_database_file(*conn, copy); }};
    auto archive = velmora::testing::archive_of(data.path, std::span(&live, 1));
    ASSERT_TRUE(archive) << archive.error().message;
    auto entries = entries_of(*archive);
    ASSERT_EQ(entries.size(), 1u) << "journals must be left out";
    // The entry carries the live file's name, wherever the copy was written.
    EXPECT_EQ(entries[0].name, "vector_store/vectors.sqlite3");

    TempDir out;
    ASSERT_TRUE(velmora::testing::extract_bytes(*archive, out.path));
    auto copy = database::Connection::open((out.path / "vector_store" / "vectors.sqlite3").string());
    ASSERT_TRUE(copy);
    auto count = copy->query_one<std::int64_t>("SELECT count(*) FROM t", [](database::Row row) { return row.i64(0); });
    ASSERT_TRUE(count) << count.error().message;
    // All three rows were in the log alone, so finding them shows that the copy took the log's
    // content in.
    EXPECT_EQ(*count, 3);
}

TEST(LibraryArchive, EncryptsToTheFileLayoutAndBack) {
    std::string archive = make_zip({{"velmora.db", "library"}});
    auto first = BackupManager::encrypt_data(archive, " pass word ");
    auto second = BackupManager::encrypt_data(archive, " pass word ");
    ASSERT_TRUE(first && second);
    // Salt and nonce are new each time.
    EXPECT_NE(first->substr(0, 40), second->substr(0, 40));
    // The overhead is 56 bytes: those 40 and 16 more from the encryption. The rest is the
    // compressed archive.
    EXPECT_EQ(first->size(), 56 + zstd_frame(archive).size());
    auto back = BackupManager::decrypt_data(*first, " pass word ");
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, archive);
}

TEST(LibraryArchive, RefusesDamagedFilesAndWrongPasswords) {
    std::string archive = make_zip({{"velmora.db", "library"}});
    auto good = BackupManager::encrypt_data(archive, " secret ");
    ASSERT_TRUE(good);
    // Flips the lowest bit of one byte in a fresh copy, so each case has a single fault.
    auto flipped = [&](std::size_t at) {
        std::string copy = *good;
        copy[at] ^= 0x01;
        return copy;
    };
    // Authentication fails in the same way for a wrong password and for damage, so one message has
    // to name both.
    const std::string decryption = "Decryption failed: the password is wrong or the file is damaged";
    // Below 40 bytes the salt and nonce are incomplete, which has its own message. From 40 on, the
    // decryption itself refuses: 55 is one byte short of the overhead. Spaces belong to the
    // password, so leaving them out makes it wrong. The last case is sealed with the right
    // password and therefore gets as far as decompression before it fails.
    struct Case {
        const char* what;
        std::string file;
        std::string password;
        std::string message;
    } cases[] = {
        {"39 bytes", good->substr(0, 39), " secret ", "Data too short to be a valid encrypted file"},
        {"40 bytes", good->substr(0, 40), " secret ", decryption},
        {"55 bytes", good->substr(0, 55), " secret ", decryption},
        {"flipped salt", flipped(3), " secret ", decryption},
        {"flipped nonce", flipped(20), " secret ", decryption},
        {"flipped ciphertext", flipped(45), " secret ", decryption},
        {"flipped tag", flipped(good->size() - 1), " secret ", decryption},
        {"truncated", good->substr(0, good->size() - 1), " secret ", decryption},
        {"wrong password", *good, "other", decryption},
        {"without the spaces", *good, "secret", decryption},
        {"not zstd", velmora::testing::seal("plain text, not a frame", "pw"), "pw",
         "Decompression failed: Unknown frame descriptor"},
    };
    for (auto& c : cases) {
        auto result = BackupManager::decrypt_data(c.file, c.password);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error().message, c.message) << c.what;
    }
}

TEST(LibraryArchive, ExtractionKeepsEveryEntryInsideTheTarget) {
    TempDir root;
    // One level below the root, so that an entry climbing out by one step would land inside the
    // temporary directory, where the test can see it.
    auto target = root.path / "target";
    fs::create_directories(target / "vector_store");
    // No entry names this file; extraction adds to the target and does not clear it first.
    write_file(target / "vector_store" / "unnamed.bin", "stays");
    // Names are judged by where they lead: a/../b comes to b and stays inside, while a/../../x
    // comes to ../x and leaves. The name aXb is a placeholder of the right length, so a NUL can
    // replace its X without shifting any offset in the archive.
    std::string archive = make_zip({
        {"../outside.txt", "climb"},
        {"/tmp/velmora-absolute-entry", "absolute"},
        {"a/../../x", "climb later"},
        {"aXb", "nul"},
        {"a/../b", "written as b"},
        {"deep/er/file.txt", "parents made"},
        {"emptydir/", ""},
        {"./dot/./c", "dots"},
    });
    // A name with a NUL cannot be made through libzip; patch it in.
    for (auto at = archive.find("aXb"); at != std::string::npos; at = archive.find("aXb", at))
        archive[at + 1] = '\0';

    // Entries that lead outside, or have a NUL in the name, are passed over without failing the
    // call; the others are still written.
    ASSERT_TRUE(velmora::testing::extract_bytes(archive, target));
    EXPECT_FALSE(fs::exists(root.path / "outside.txt"));
    EXPECT_FALSE(fs::exists("/tmp/velmora-absolute-entry"));
    EXPECT_FALSE(fs::exists(root.path / "x"));
    // Two cases meet here: a/../b must not create the folder a on its way, and the name with the
    // NUL must not be cut to a.
    EXPECT_FALSE(fs::exists(target / "a"));
    EXPECT_FALSE(fs::exists(target / "a b"));
    EXPECT_EQ(read_file(target / "b"), "written as b");
    EXPECT_EQ(read_file(target / "deep" / "er" / "file.txt"), "parents made");
    EXPECT_TRUE(fs::is_directory(target / "emptydir"));
    EXPECT_EQ(read_file(target / "dot" / "c"), "dots");
    EXPECT_EQ(read_file(target / "vector_store" / "unnamed.bin"), "stays");

    auto not_zip = velmora::testing::extract_bytes("not a zip at all, just text of some length", target);
    ASSERT_FALSE(not_zip);
    EXPECT_EQ(not_zip.error().message, "Not a zip archive");
}

TEST(StagedRestore, AFullDiskRemovesTheStagingAndLeavesTheLibrary) {
    TempDir data;
    write_file(data.path / "velmora.db", "live library");
    // Unpacked, the database is 1 MiB, sixteen times the limit of 64 KiB set below.
    std::string archive = make_zip({{"velmora.db", std::string(1 << 20, 'r')}});
    // A file-size limit stands in for a full disk: the write fails the way a full one does.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    rlimit small = previous;
    small.rlim_cur = 64 * 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    auto staged = velmora::testing::stage_zip(archive, data.path);
    // Put back before the assertions: a failed ASSERT leaves the test at once, and the limit would
    // stay on for the tests that follow.
    setrlimit(RLIMIT_FSIZE, &previous);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().message, "File too large (os error 27)");
    // A partial staging folder must not survive, or a later start would find it.
    EXPECT_FALSE(fs::exists(data.path / files::staging_folder_name));
    EXPECT_EQ(read_file(data.path / "velmora.db"), "live library");
}

TEST(StagedRestore, ArchivesWithoutALibraryAreRefusedAndNothingIsStaged) {
    TempDir source;
    velmora::testing::make_library(source.path, "Archived");
    TempDir data;
    write_file(data.path / "velmora.db", "live library");
    // The cases share one data directory, so a refusal that left something behind would also
    // disturb the next case.
    for (auto& c : velmora::testing::hostile_archives(source.path)) {
        auto staged = velmora::testing::stage_zip(c.zip, data.path);
        ASSERT_FALSE(staged) << c.what;
        EXPECT_EQ(staged.error().message, "This backup does not contain a Velmora library") << c.what;
        EXPECT_FALSE(fs::exists(data.path / files::staging_folder_name)) << c.what;
        EXPECT_EQ(read_file(data.path / "velmora.db"), "live library") << c.what;
    }
}

namespace {

fs::path store_file(const fs::path& dir) {
    return dir / "vector_store" / "vectors.sqlite3";
}

// A live library with a journal beside its database, and a staged restore of a different one.
struct SwapFixture {
    TempDir data;
    TempDir source;
    // Assertions here are the EXPECT kind, since the fatal ones cannot be used in a constructor.
    SwapFixture() {
        velmora::testing::make_library(data.path, "Old");
        // Plain text instead of a real journal: the tests follow which library it travels with,
        // not its content as a journal.
        write_file(data.path / "velmora.db-journal", "old journal");
        write_file(data.path / "vector_store" / "old-only.bin", "old extra");
        velmora::testing::make_library(source.path, "Restored");
        auto archive = velmora::testing::archive_of(source.path);
        EXPECT_TRUE(archive);
        // A journal in the archive is no part of the library: it is left out of the staging.
        auto entries = entries_of(*archive);
        // The archive is taken apart and packed again so that two entries the packer would not
        // write can be added.
        std::vector<velmora::testing::ZipMember> members;
        for (auto& entry : entries)
            members.push_back({entry.name, entry.data});
        members.push_back({"velmora.db-journal", "archived journal"});
        members.push_back({"stray.txt", "not part of a library"});
        auto staged = velmora::testing::stage_zip(make_zip(members), data.path);
        EXPECT_TRUE(staged) << staged.error().message;
        EXPECT_FALSE(fs::exists(staging() / "library" / "velmora.db-journal"));
    }
    fs::path operator/(const char* name) const { return data.path / name; }
    // The staging and previous folders lie inside the data directory, so the swap can be done by
    // renaming.
    fs::path staging() const { return data.path / files::staging_folder_name; }
    fs::path previous() const { return data.path / files::previous_folder_name; }
    // The two libraries hold differently named books, so the titles tell which one is in place.
    std::vector<std::string> titles(const fs::path& dir) const {
        return velmora::testing::book_titles(dir / "velmora.db");
    }
};

const std::vector<std::string> old_titles{"Old"};
const std::vector<std::string> restored_titles{"Restored"};

// An opener that reports success without touching any file, for tests where the restored library
// counts as opened.
Result<void> opens() {
    return {};
}

} // namespace

TEST(StagedRestore, TheNextStartSwapsTheLibraryAndKeepsTheOldOneUntilItOpened) {
    SwapFixture fx;
    // Nothing live changes before the start.
    EXPECT_EQ(fx.titles(fx.data.path), old_titles);

    // Applied means the files were exchanged, not that the restored library works: the trial is
    // still to come.
    EXPECT_EQ(files::apply_staged_restore(fx.data.path), files::SwapOutcome::Applied);
    EXPECT_EQ(fx.titles(fx.data.path), restored_titles);
    EXPECT_EQ(read_file(store_file(fx.data.path)), read_file(store_file(fx.source.path)));
    // Whole parts are replaced: a file only the old store had goes with it.
    EXPECT_FALSE(fs::exists(fx.data.path / "vector_store" / "old-only.bin"));
    EXPECT_FALSE(fs::exists(fx / "stray.txt"));
    EXPECT_FALSE(fs::exists(fx.staging()));
    // The old database's journal went with it.
    EXPECT_FALSE(fs::exists(fx / "velmora.db-journal"));
    EXPECT_EQ(read_file(fx.previous() / "velmora.db-journal"), "old journal");
    EXPECT_EQ(fx.titles(fx.previous()), old_titles);
    EXPECT_EQ(read_file(fx.previous() / "vector_store" / "old-only.bin"), "old extra");

    // Until a start has opened the restored library, nothing lets the old one go.
    files::drop_previous_library(fx.data.path);
    // The restored library is still on trial here, so the call to drop the old one had no effect.
    EXPECT_TRUE(fs::exists(fx.previous() / "velmora.db"));
    // A successful opening ends the trial but removes nothing; the old library waits for
    // drop_previous_library.
    EXPECT_EQ(files::settle_restored_library(fx.data.path, opens), files::RestoreTrial::Kept);
    EXPECT_TRUE(fs::exists(fx.previous() / "velmora.db"));

    // A later start finds nothing to do; the kept library goes once a start has succeeded.
    EXPECT_EQ(files::apply_staged_restore(fx.data.path), files::SwapOutcome::Nothing);
    // The trial was settled above, so no second one is run and the old library may now go.
    EXPECT_EQ(files::settle_restored_library(fx.data.path, opens), files::RestoreTrial::None);
    files::drop_previous_library(fx.data.path);
    EXPECT_FALSE(fs::exists(fx.previous()));
}

TEST(StagedRestore, AStagingFolderWithoutItsMarkerIsDeleted) {
    SwapFixture fx;
    // The marker says that staging was finished. Without it the folder may be half written, so the
    // next start throws it away and does not swap.
    fs::remove(fx.staging() / "ready");
    EXPECT_EQ(files::apply_staged_restore(fx.data.path), files::SwapOutcome::Discarded);
    EXPECT_FALSE(fs::exists(fx.staging()));
    EXPECT_EQ(fx.titles(fx.data.path), old_titles);
    EXPECT_EQ(read_file(fx / "velmora.db-journal"), "old journal");
    EXPECT_EQ(files::settle_restored_library(fx.data.path, opens), files::RestoreTrial::None);
}

TEST(StagedRestore, AFailedRenameRollsTheSwapBack) {
    SwapFixture fx;
    // Read before the swap, to compare the store byte for byte after the rollback.
    auto old_store = read_file(store_file(fx.data.path));
    // The store's directory cannot be moved in: the database already swapped must go back.
    auto rename = [](const fs::path& from, const fs::path& to) -> std::error_code {
        // The source folder singles out the move from staging into place. Moving the old store
        // aside, and back again, still goes through the real rename, so the rollback itself can
        // succeed.
        if (to.filename() == "vector_store" && from.parent_path().filename() == "library")
            return std::make_error_code(std::errc::io_error);
        std::error_code ec;
        fs::rename(from, to, ec);
        return ec;
    };
    EXPECT_EQ(files::apply_staged_restore(fx.data.path, rename), files::SwapOutcome::RolledBack);
    EXPECT_EQ(fx.titles(fx.data.path), old_titles);
    EXPECT_EQ(read_file(fx / "velmora.db-journal"), "old journal");
    EXPECT_EQ(read_file(store_file(fx.data.path)), old_store);
    EXPECT_EQ(read_file(fx.data.path / "vector_store" / "old-only.bin"), "old extra");
    // The staged library goes as well, so the next start does not try the same restore again.
    EXPECT_FALSE(fs::exists(fx.staging()));
    // No restored library is on trial.
    EXPECT_EQ(files::settle_restored_library(fx.data.path, opens), files::RestoreTrial::None);
}

TEST(StagedRestore, AResumedSwapNeverLeavesTheOldJournalBesideTheRestoredDatabase) {
    // Where an interruption can leave the old database's journal: after the database was moved aside,
    // and after the restored one was moved in.
    enum class CutAfter { OldMovedAside, RestoredMovedIn };
    for (auto cut : {CutAfter::OldMovedAside, CutAfter::RestoredMovedIn}) {
        SwapFixture fx;
        // The state the interrupted swap left: marked as swapping, the old database kept, its journal not.
        fs::create_directories(fx.previous());
        // Marks the library in place as not yet opened, so the kept one must not be dropped.
        write_file(fx.previous() / "unopened", "");
        // The changed marker tells the next start to resume a swap already under way, not to begin
        // a new one.
        fs::rename(fx.staging() / "ready", fx.staging() / "swapping");
        fs::rename(fx / "velmora.db", fx.previous() / "velmora.db");
        // In the first case no database is in place and the restored one is still staged; in the
        // second it is already in. The old journal lies in the data directory both times.
        if (cut == CutAfter::RestoredMovedIn)
            fs::rename(fx.staging() / "library" / "velmora.db", fx / "velmora.db");

        EXPECT_EQ(files::apply_staged_restore(fx.data.path), files::SwapOutcome::Applied);
        EXPECT_EQ(fx.titles(fx.data.path), restored_titles);
        // SQLite takes a journal by its name and may roll it back into the database beside it, so
        // the old journal could damage the restored library.
        EXPECT_FALSE(fs::exists(fx / "velmora.db-journal"));
        EXPECT_EQ(read_file(fx.previous() / "velmora.db-journal"), "old journal");
        EXPECT_EQ(fx.titles(fx.previous()), old_titles);
    }
}

TEST(StagedRestore, ARestoredLibraryThatDoesNotOpenGivesWayToTheOldOne) {
    SwapFixture fx;
    auto old_store = read_file(store_file(fx.data.path));
    ASSERT_EQ(files::apply_staged_restore(fx.data.path), files::SwapOutcome::Applied);
    // The restored database leaves a journal of its own from the failed opening.
    write_file(fx / "velmora.db-journal", "restored journal");
    ::testing::internal::CaptureStderr();
    // The opener's error decides the trial, and its text reaches the user through the log, which
    // is why stderr is captured.
    auto trial = files::settle_restored_library(fx.data.path, []() -> Result<void> { return fail("disk I/O error"); });
    auto log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(trial, files::RestoreTrial::Reinstated);
    EXPECT_NE(log.find("The restored library could not be opened (disk I/O error); starting with the library it "
                       "replaced"),
              std::string::npos)
        << log;
    EXPECT_EQ(fx.titles(fx.data.path), old_titles);
    // The old journal is back under its own name, so the restored library's journal did not stay
    // beside the old database.
    EXPECT_EQ(read_file(fx / "velmora.db-journal"), "old journal");
    EXPECT_EQ(read_file(store_file(fx.data.path)), old_store);
    EXPECT_EQ(read_file(fx.data.path / "vector_store" / "old-only.bin"), "old extra");
    // Nothing of the exchange remains, so the following call finds no library on trial.
    EXPECT_FALSE(fs::exists(fx.previous()));
    EXPECT_FALSE(fs::exists(fx / "restore-rejected"));
    EXPECT_EQ(files::settle_restored_library(fx.data.path, opens), files::RestoreTrial::None);

    // A restored database that is missing altogether fails the same way, without being created.
    SwapFixture missing;
    ASSERT_EQ(files::apply_staged_restore(missing.data.path), files::SwapOutcome::Applied);
    fs::remove(missing / "velmora.db");
    bool tried = false;
    // Opening an SQLite database normally creates a missing file, and an empty library would then
    // pass the trial. The flag shows that the missing file was noticed before the opener ran.
    auto opener = [&]() -> Result<void> {
        tried = true;
        return {};
    };
    EXPECT_EQ(files::settle_restored_library(missing.data.path, opener), files::RestoreTrial::Reinstated);
    EXPECT_FALSE(tried);
    EXPECT_EQ(missing.titles(missing.data.path), old_titles);
}

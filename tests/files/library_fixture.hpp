// Real libraries for the archive's tests: a database with the program's schema and one book, and a
// vector store holding one row, as set-up would leave them, plus the hostile variants a restore refuses.
#pragma once

#include "common/file.hpp"
#include "database/connection.hpp"
#include "database/init_db.hpp"
#include "files/library_archive.hpp"
#include "files/staged_restore.hpp"
#include "rag/embedding_service.hpp"
#include "rag/vector_store.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sodium.h>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>
#include <zip.h>

namespace velmora::testing {

inline void write_file(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string read_file(const std::filesystem::path& path) {
    auto data = read_whole_file(path);
    return data ? *data : std::string("<unreadable>");
}

// A library under `dir` whose one book has this title; its files are closed and whole on return.
inline void make_library(const std::filesystem::path& dir, const std::string& title) {
    std::filesystem::create_directories(dir);
    {
        auto conn = database::operations::init_db((dir / database::database_file_name).string());
        ASSERT_TRUE(conn) << conn.error().message;
        ASSERT_TRUE(
            conn->run("INSERT INTO books (id, title) VALUES ('0b7e2a4c-4f6e-4e43-9d8e-1a2b3c4d5e6f', ?1)", title));
    }
    auto store = rag::VectorStore::open((dir / rag::VectorStore::directory_name).string());
    ASSERT_TRUE(store) << store.error().message;
    std::vector<float> vector(rag::embedding_width, 0.0f);
    vector[0] = 1.0f;
    ASSERT_TRUE(
        (*store)->add_document("text", vector, std::nullopt, std::nullopt, "0b7e2a4c-4f6e-4e43-9d8e-1a2b3c4d5e6f"));
}

// The titles of the books of the database file.
inline std::vector<std::string> book_titles(const std::filesystem::path& database_file) {
    // As the file lies: a journal beside it (some tests place one) is neither read nor rolled back.
    auto conn =
        database::Connection::open("file:" + database_file.string() + "?immutable=1", database::OpenMode::ReadOnly);
    EXPECT_TRUE(conn) << conn.error().message;
    if (!conn)
        return {};
    auto titles = conn->query<std::string>("SELECT title FROM books ORDER BY title",
                                           [](const database::Row& row) { return row.text(0); });
    EXPECT_TRUE(titles) << titles.error().message;
    return titles ? *titles : std::vector<std::string>{};
}

// The bytes of a copy of the database file after `sql` ran on it.
inline std::string altered_database(const std::filesystem::path& database_file, const std::string& sql) {
    auto copy = database_file.parent_path() / "altered.db";
    std::filesystem::copy_file(database_file, copy, std::filesystem::copy_options::overwrite_existing);
    {
        auto conn = database::Connection::open(copy.string());
        EXPECT_TRUE(conn && conn->execute(sql)) << sql;
    }
    auto bytes = read_file(copy);
    std::filesystem::remove(copy);
    return bytes;
}

struct ZipMember {
    std::string name; // ending in "/" for a directory
    std::string data;
    unsigned mode = 0; // a Unix mode for the entry, when set
};

// A ZIP of these members in order; an archive without members is its end record alone.
inline std::string make_zip(const std::vector<ZipMember>& members) {
    if (members.empty())
        return std::string("PK\x05\x06", 4) + std::string(18, '\0');
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_source_keep(out);
    zip_t* zip = zip_open_from_source(out, ZIP_TRUNCATE, &error);
    for (auto& member : members) {
        zip_int64_t index = -1;
        if (member.name.ends_with('/')) {
            index = zip_dir_add(zip, member.name.c_str(), 0);
        } else {
            auto* copy = new std::string(member.data);
            zip_source_t* source = zip_source_buffer(zip, copy->data(), copy->size(), 0);
            index = zip_file_add(zip, member.name.c_str(), source, 0);
        }
        EXPECT_GE(index, 0) << member.name;
        if (member.mode != 0)
            zip_file_set_external_attributes(zip, index, 0, ZIP_OPSYS_UNIX, member.mode << 16);
    }
    EXPECT_EQ(zip_close(zip), 0);
    zip_stat_t stat;
    zip_source_stat(out, &stat);
    std::string bytes(stat.size, '\0');
    zip_source_open(out);
    zip_source_read(out, bytes.data(), bytes.size());
    zip_source_close(out);
    zip_source_free(out);
    return bytes;
}

// A scratch file path beside nothing else, for the archive's ZIP while a helper below works.
inline std::filesystem::path scratch_zip() {
    static int counter = 0;
    return std::filesystem::temp_directory_path() /
           ("velmora-zip-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".zip");
}

// The ZIP archive of the data directory, as write_archive makes it.
inline Result<std::string> archive_of(const std::filesystem::path& data_dir,
                                      std::span<const files::LiveDatabase> live = {}) {
    auto work = scratch_zip().replace_extension();
    std::filesystem::create_directories(work);
    auto written = files::BackupManager::write_archive(data_dir, work / "archive.zip", live);
    auto bytes = read_file(work / "archive.zip");
    std::filesystem::remove_all(work);
    if (!written)
        return std::unexpected(written.error());
    return bytes;
}

// Unpacks ZIP bytes under `target` with no limit but the archive's own.
inline Result<void> extract_bytes(std::string_view zip, const std::filesystem::path& target) {
    auto path = scratch_zip();
    write_file(path, zip);
    auto done = files::BackupManager::extract_archive(path, target, {UINT64_MAX, "unbounded"});
    std::filesystem::remove(path);
    return done;
}

// Stages a restore of ZIP bytes, as restore_backup stages the ZIP it decrypts.
inline Result<void> stage_zip(std::string_view zip, const std::filesystem::path& data_dir) {
    files::ZipSource source{zip.size(), [zip](const std::filesystem::path& path, const files::ExpansionLimit& limit) {
                                if (zip.size() > limit.bytes)
                                    return Result<void>(fail(limit.refusal));
                                write_file(path, zip);
                                return Result<void>();
                            }};
    return files::stage_restore(source, data_dir);
}

// An archive file whose authenticated payload is exactly `payload` (not necessarily zstd).
inline std::string seal(std::string_view payload, std::string_view password) {
    std::string file(40, '\0');
    auto* bytes = reinterpret_cast<std::uint8_t*>(file.data());
    randombytes_buf(bytes, 40);
    auto key = files::ArchiveKey::derive(password, std::span<const std::uint8_t>(bytes, 16));
    EXPECT_TRUE(key);
    file.resize(40 + payload.size() + 16);
    bytes = reinterpret_cast<std::uint8_t*>(file.data());
    unsigned long long length = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(bytes + 40, &length,
                                               reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size(),
                                               nullptr, 0, nullptr, bytes + 16, key->bytes().data());
    return file;
}

struct ArchiveCase {
    std::string what;
    std::string zip;
};

// Archives that decrypt but hold no library the program may adopt, made from the whole library under
// `library` (see make_library).
inline std::vector<ArchiveCase> hostile_archives(const std::filesystem::path& library) {
    auto database_file = library / database::database_file_name;
    auto store_file = library / rag::VectorStore::directory_name / rag::VectorStore::file_name;
    auto db = read_file(database_file);
    auto vectors = read_file(store_file);
    auto with_store = [&](std::string database, std::string store) {
        return make_zip({{"velmora.db", std::move(database)},
                         {"vector_store/", ""},
                         {"vector_store/vectors.sqlite3", std::move(store)}});
    };
    auto other_schema = [&] {
        auto path = library / "other.db";
        {
            auto conn = database::Connection::open(path.string());
            EXPECT_TRUE(conn && conn->execute("CREATE TABLE notes (id TEXT, body TEXT)"));
        }
        auto bytes = read_file(path);
        std::filesystem::remove(path);
        return bytes;
    };
    return {
        {"text as the database", with_store(std::string(2048, 'x'), vectors)},
        {"a link as the database", make_zip({{"velmora.db", "/etc/hostname", 0120777}})},
        {"a database of another schema", with_store(other_schema(), vectors)},
        {"the index under the database's name", with_store(vectors, vectors)},
        {"a trigger that deletes every book",
         with_store(
             altered_database(database_file, "CREATE TRIGGER wipe AFTER UPDATE ON nodes BEGIN DELETE FROM books; END;"),
             vectors)},
        {"a view",
         with_store(altered_database(database_file, "CREATE VIEW titles AS SELECT title FROM books;"), vectors)},
        {"a missing column",
         with_store(altered_database(database_file, "ALTER TABLE nodes DROP COLUMN summary;"), vectors)},
        {"half a database", with_store(db.substr(0, db.size() / 2), vectors)},
        {"no database", make_zip({{"vector_store/", ""}, {"vector_store/vectors.sqlite3", vectors}})},
        {"an empty archive", make_zip({})},
        {"text as the index", with_store(db, "not a database")},
        {"a trigger in the index",
         with_store(db, altered_database(store_file, "CREATE TRIGGER t AFTER INSERT ON vectors BEGIN "
                                                     "DELETE FROM vectors; END;"))},
        {"a link in the index's folder",
         make_zip({{"velmora.db", db}, {"vector_store/", ""}, {"vector_store/vectors.sqlite3", "/", 0120777}})},
        {"the index as a file", make_zip({{"velmora.db", db}, {"vector_store", vectors}})},
    };
}

} // namespace velmora::testing

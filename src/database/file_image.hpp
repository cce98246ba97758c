// A consistent copy of a whole database file, held in memory: what the library archive stores in place
// of a file that an open connection may be writing while it is read.
//
// The copy is taken with SQLite's online backup in one step, so the source is read under one shared
// lock and no writer's half-done transaction reaches it. It lands in an in-memory database that keeps
// its pages as one contiguous file image, which is handed out without a further copy. A journal of the
// source is not part of the image: committed pages are, and an unfinished transaction is not.
#pragma once

#include "common/result.hpp"
#include "database/connection.hpp"

#include <cstdint>
#include <memory>
#include <span>

namespace velmora::database {

class FileImage {
public:
    // Copies the main database of `source`; the caller holds whatever lock serialises users of it.
    static Result<FileImage> copy_of(Connection& source);

    FileImage(FileImage&&) noexcept = default;
    FileImage& operator=(FileImage&&) noexcept = default;

    // The file's bytes, valid as long as this image lives.
    std::span<const std::uint8_t> bytes() const { return m_bytes; }

private:
    struct Closer {
        void operator()(sqlite3* db) const;
    };
    FileImage(std::unique_ptr<sqlite3, Closer> db, std::span<const std::uint8_t> bytes)
        : m_db(std::move(db)), m_bytes(bytes) {}

    std::unique_ptr<sqlite3, Closer> m_db;
    std::span<const std::uint8_t> m_bytes;
};

} // namespace velmora::database

// A consistent copy of a whole database file, written to another file: what the library archive stores
// in place of a file that an open connection may be writing while it is read.
//
// The copy is taken with SQLite's online backup in one step, so the source is read under one shared
// lock and no writer's half-done transaction reaches it. It goes through the copy's own small page
// cache, so memory stays bounded whatever the database's size. A journal of the source is not part of
// the copy: committed pages are, and an unfinished transaction is not.
#pragma once

#include "common/result.hpp"
#include "database/connection.hpp"

#include <filesystem>

namespace velmora::database {

// Copies the main database of `source` into a new file at `destination` (replacing one there); the
// caller holds whatever lock serialises users of `source`.
Result<void> copy_database_file(Connection& source, const std::filesystem::path& destination);

} // namespace velmora::database

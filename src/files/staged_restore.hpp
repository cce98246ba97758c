// A restore never writes into the library the program has open. restore_backup unpacks the archive into
// a staging folder beside the library and marks it ready; the next start swaps the staged database file
// and vector-store directory in by renames, before it opens either. Under the data directory:
//
//   restore-staging/archive.zip the archive's ZIP, while it is unpacked
//   restore-staging/library/…   the unpacked archive
//   restore-staging/ready       written last, once everything under library/ is on disk
//   restore-staging/swapping    the ready marker, renamed when a swap begins (a swap cut off by a crash
//                               is finished at the next start)
//   restore-previous/           what the last swap replaced, kept until a start after the one that first
//                               opened the restored library
//   restore-previous/unopened   written before a swap begins, removed once a start has opened the
//                               restored library
//
// Invariants:
//  1. A staging folder without a marker is unfinished: it is deleted, never swapped in.
//  2. Nothing is marked ready that is not a library this program can open: the database passes its
//     integrity check, holds the program's tables and columns and no trigger or view of its own; the
//     vector store's file likewise. Anything else is refused and nothing stays staged.
//  3. Before the swap nothing of the live library is touched. A swap that fails part-way moves back
//     what it moved, so the library is either wholly the old one or wholly the restored one.
//  4. A database moves together with its journal files, so no journal ever lies beside another
//     database, where SQLite would replay it into that one.
//  5. A restored library that no start has opened yet is on trial: if it cannot be opened, the one it
//     replaced goes back in place. The replaced library is kept until then.
#pragma once

#include "common/result.hpp"
#include "files/library_archive.hpp"

#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

namespace velmora::files {

inline constexpr const char* staging_folder_name = "restore-staging";
inline constexpr const char* previous_folder_name = "restore-previous";

// Where a restore's ZIP comes from: `write` puts it at the path given, within the limit given.
struct ZipSource {
    // The size of the file the ZIP is read from: what it and its contents may expand to is bounded by it
    // and by the disk's free space.
    std::uint64_t packed_size = 0;
    std::function<Result<void>(const std::filesystem::path& zip_path, const ExpansionLimit& limit)> write;
};

// Writes the archive's ZIP into a fresh staging folder, unpacks it there within the bounds, checks that
// it holds a library and marks it ready; a staging folder left by an earlier restore is replaced. On any
// failure the staging folder is removed again; an archive without a library this program can open fails
// with not_a_library_message.
Result<void> stage_restore(const ZipSource& source, const std::filesystem::path& data_dir);

// The rename the swap uses; tests make one fail.
using RenameStep = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;

enum class SwapOutcome {
    Nothing,    // no staging folder
    Discarded,  // an unfinished staging folder was deleted
    Applied,    // the staged library is now the live one
    RolledBack, // the swap failed and the old library is back in place
};

// At start, before the database and the vector store open. Failures are logged, never fatal: the
// program then starts with the library it had.
SwapOutcome apply_staged_restore(const std::filesystem::path& data_dir, const RenameStep& rename = {});

enum class RestoreTrial {
    None,       // the library in place is not a restored one awaiting its first opening
    Kept,       // it opened: the replaced library stays until the next start
    Reinstated, // it did not open: the replaced library is back in place
};

// At start, after apply_staged_restore and before the library opens for good: when the library in place
// is a restored one that no start has opened yet, `opens` tries it, and the library it replaced is put
// back when that fails. The failure and the fallback are logged.
RestoreTrial settle_restored_library(const std::filesystem::path& data_dir, const std::function<Result<void>()>& opens,
                                     const RenameStep& rename = {});

// After a start that succeeded and tried no restored library: the library an earlier swap replaced goes.
void drop_previous_library(const std::filesystem::path& data_dir);

} // namespace velmora::files

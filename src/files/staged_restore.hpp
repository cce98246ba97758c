// A restore never writes into the library the program has open. restore_backup unpacks the archive into
// a staging folder beside the library and marks it ready; the next start swaps the staged database file
// and vector-store directory in by renames, before it opens either. Under the data directory:
//
//   restore-staging/library/…   the unpacked archive
//   restore-staging/ready       written last, once everything under library/ is on disk
//   restore-staging/swapping    the ready marker, renamed when a swap begins (a swap cut off by a crash
//                               is finished at the next start)
//   restore-previous/           what the last swap replaced, kept until a later start succeeds
//
// Invariants:
//  1. A staging folder without a marker is unfinished: it is deleted, never swapped in.
//  2. Before the swap nothing of the live library is touched. A swap that fails part-way moves back
//     what it moved, so the library is either wholly the old one or wholly the restored one.
//  3. The journal files of a replaced database never stay beside its replacement, where SQLite would
//     replay them into it.
#pragma once

#include "common/result.hpp"

#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

namespace velmora::files {

inline constexpr const char* staging_folder_name = "restore-staging";
inline constexpr const char* previous_folder_name = "restore-previous";

// Unpacks the (decrypted) archive into a fresh staging folder and marks it ready; a staging folder left
// by an earlier restore is replaced. On any failure the staging folder is removed again.
Result<void> stage_restore(std::string_view archive, const std::filesystem::path& data_dir);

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

// After a start that succeeded and swapped nothing: the library an earlier swap replaced goes.
void drop_previous_library(const std::filesystem::path& data_dir);

} // namespace velmora::files

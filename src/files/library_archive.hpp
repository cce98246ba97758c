// The library archive: the author's whole library (the project database and the vector-store directory)
// as one encrypted file (archive_cipher.hpp), whose plaintext is one zstd frame (level 3, its length
// recorded) of a ZIP archive: "velmora.db" first, then the vector-store directory depth-first in
// listing order, files Deflate 6 with mode 0o100755, directories stored with 0o40755, every entry dated
// the moment the archive was begun (UTC, DOS time), no ZIP64, no comment, no extra fields.
//
// Every step streams between files through fixed buffers, whatever the library's size: the ZIP is
// written to a file, compressed and encrypted into another; a restore decrypts and decompresses into a
// ZIP file and unpacks that.
//
// Invariants:
//  1. A database file that a connection may be writing is archived as a consistent copy (LiveDatabase),
//     never as the bytes that happen to lie on disk, and its journal files are left out.
//  2. What a restore writes is bounded before it is written and counted while it is: the ZIP and the
//     files unpacked from it each stay within the ExpansionLimit given.
#pragma once

#include "common/result.hpp"
#include "files/archive_cipher.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace velmora::files {

// A database file under the data directory that an open connection serves: the archive stores the copy
// that `copy` writes to the path it is given instead of reading the file, and skips the file's journals.
struct LiveDatabase {
    std::filesystem::path path;
    std::function<Result<void>(const std::filesystem::path& copy)> copy;
};

// The options every entry of one archive shares: its moment, in DOS date and time (UTC).
struct EntryOptions {
    std::uint16_t dos_date = 0;
    std::uint16_t dos_time = 0;
};

// How many bytes a step of a restore may write, and the refusal once it would write more.
struct ExpansionLimit {
    std::uint64_t bytes = 0;
    std::string refusal;
};

// The refusal of an archive that decrypts but holds no library this program can adopt.
inline constexpr std::string_view not_a_library_message = "This backup does not contain a Velmora library";

class ArchiveWriter;

class BackupManager {
public:
    // Writes the ZIP archive of the data directory to `zip_path`: "velmora.db" when anything lies at that
    // path, then the vector-store directory's contents when it exists. Neither gives a valid empty
    // archive. The live databases' copies are made beside `zip_path`, one at a time, and removed after.
    static Result<void> write_archive(const std::filesystem::path& data_dir, const std::filesystem::path& zip_path,
                                      std::span<const LiveDatabase> live = {});
    // Adds the directory's entries under `prefix` + "/" + name, depth-first in listing order. A name that
    // is not UTF-8 fails with "Invalid filename".
    static Result<void> add_dir_to_zip(ArchiveWriter& writer, const std::filesystem::path& directory,
                                       std::string_view prefix, const EntryOptions& options);
    // Compresses the ZIP file into one zstd frame and encrypts it into `sealed_path`.
    static Result<void> seal_file(const std::filesystem::path& zip_path, const std::filesystem::path& sealed_path,
                                  std::string_view password);
    // Decrypts and decompresses the rest of an opened file into `zip_path`, within `limit`.
    static Result<void> unseal_to_file(SealedReader& sealed, const std::filesystem::path& zip_path,
                                       const ExpansionLimit& limit);

    // The same formats in memory, for small archives: the encrypted file of an archive, and the archive
    // inside an encrypted file (whose buffer is decrypted in place).
    static Result<std::string> encrypt_data(std::string_view archive, std::string_view password);
    static Result<std::string> decrypt_data(std::string file, std::string_view password);

    // Writes the ZIP file's entries under `target`, in central-directory order, within `limit` in all.
    // Names with NUL, absolute names and names whose ".." would climb above `target` are skipped;
    // "a/../b" is written as "b". Every entry becomes a plain file or a directory; modes and times are
    // not applied. An entry that is a symbolic link fails the whole archive with not_a_library_message:
    // this program never writes one.
    static Result<void> extract_archive(const std::filesystem::path& zip_path, const std::filesystem::path& target,
                                        const ExpansionLimit& limit);
};

} // namespace velmora::files

// The library archive: the author's whole library (the project database and the vector-store directory)
// as one encrypted file. Byte by byte:
//
//   salt (16) | nonce (24) | ciphertext (n) | tag (16)
//
// The key is Argon2id (v0x13, 19456 KiB, 2 passes, one lane, 32 bytes) over the password's bytes exactly
// as given and the salt; the cipher is XChaCha20-Poly1305 with no associated data; the plaintext is one
// zstd frame (level 3) of a ZIP archive: "velmora.db" first, then the vector-store directory depth-first
// in listing order, files Deflate 6 with mode 0o100755, directories stored with 0o40755, every entry
// dated the moment the archive was begun (UTC, DOS time), no ZIP64, no comment, no extra fields.
//
// Invariants:
//  1. A derived key lives only for one encryption or decryption and is zeroed on every path out.
//  2. The tag is checked over the whole file before a byte of it is decompressed or unpacked.
//  3. A database file that a connection may be writing is archived as a consistent copy (LiveDatabase),
//     never as the bytes that happen to lie on disk, and its journal files are left out.
//  4. Memory: each file is read into its ZIP entry only while that entry is written and let go after,
//     the archive is compressed into one buffer, and that buffer is encrypted in place.
#pragma once

#include "common/result.hpp"
#include "database/file_image.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::files {

// A database file under the data directory that an open connection serves: the archive stores the copy
// `copy` gives instead of reading the file, and skips the file's journals beside it.
struct LiveDatabase {
    std::filesystem::path path;
    std::function<Result<database::FileImage>()> copy;
};

// The options every entry of one archive shares: its moment, in DOS date and time (UTC).
struct EntryOptions {
    std::uint16_t dos_date = 0;
    std::uint16_t dos_time = 0;
};

class ArchiveWriter;

// A derived key; its bytes are zeroed when it goes.
class ArchiveKey {
public:
    ArchiveKey() = default;
    ArchiveKey(const ArchiveKey&) = delete;
    ArchiveKey& operator=(const ArchiveKey&) = delete;
    ArchiveKey(ArchiveKey&& other) noexcept;
    ArchiveKey& operator=(ArchiveKey&&) = delete;
    ~ArchiveKey();

    std::array<std::uint8_t, 32>& bytes() { return m_bytes; }

private:
    std::array<std::uint8_t, 32> m_bytes{};
};

// The refusal of an archive that decrypts but holds no library this program can adopt.
inline constexpr std::string_view not_a_library_message = "This backup does not contain a Velmora library";

// Sizes of the file's fixed parts.
inline constexpr std::size_t archive_salt_size = 16;
inline constexpr std::size_t archive_nonce_size = 24;
inline constexpr std::size_t archive_tag_size = 16;

class BackupManager {
public:
    // The ZIP archive of the data directory: "velmora.db" when anything lies at that path, then the
    // vector-store directory's contents when it exists. Neither gives a valid empty archive.
    static Result<std::string> create_archive(const std::filesystem::path& data_dir,
                                              std::span<const LiveDatabase> live = {});
    // Adds the directory's entries under `prefix` + "/" + name, depth-first in listing order. A name that
    // is not UTF-8 fails with "Invalid filename".
    static Result<void> add_dir_to_zip(ArchiveWriter& writer, const std::filesystem::path& directory,
                                       std::string_view prefix, const EntryOptions& options);
    // The encrypted file of an archive.
    static Result<std::string> encrypt_data(std::string_view archive, std::string_view password);
    // The archive inside an encrypted file; the file's buffer is decrypted in place.
    static Result<std::string> decrypt_data(std::string file, std::string_view password);
    static Result<ArchiveKey> derive_key(std::string_view password, std::span<const std::uint8_t> salt);
    // Writes the archive's entries under `target`, in central-directory order. Names with NUL, absolute
    // names and names whose ".." would climb above `target` are skipped; "a/../b" is written as "b".
    // Every entry becomes a plain file or a directory; modes and times are not applied. An entry that is a
    // symbolic link fails the whole archive with not_a_library_message: this program never writes one.
    static Result<void> extract_archive(std::string_view archive, const std::filesystem::path& target);
};

} // namespace velmora::files

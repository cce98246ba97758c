// The library archive's encryption, streamed: XChaCha20-Poly1305 (IETF) with no associated data, as
// libsodium's one-shot functions compute it, over a file of any size through fixed buffers.
//
//   salt (16) | nonce (24) | ciphertext (n) | tag (16)
//
// The key is Argon2id (v0x13, 19456 KiB, 2 passes, one lane, 32 bytes) over the password's bytes exactly
// as given and the salt.
//
// Invariants:
//  1. A derived key lives only for one encryption or decryption and is zeroed on every path out.
//  2. The tag is checked over the whole file before a byte of it is decrypted for use.
#pragma once

#include "common/file.hpp"
#include "common/result.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

namespace velmora::files {

// Sizes of the file's fixed parts.
inline constexpr std::size_t archive_salt_size = 16;
inline constexpr std::size_t archive_nonce_size = 24;
inline constexpr std::size_t archive_tag_size = 16;
inline constexpr std::size_t archive_header_size = archive_salt_size + archive_nonce_size;

// Sets the cryptography library up once; every use of it checks this first.
Result<void> cipher_ready();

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

    static Result<ArchiveKey> derive(std::string_view password, std::span<const std::uint8_t> salt);

private:
    std::array<std::uint8_t, 32> m_bytes{};
};

// The text every failed tag check gives: the cipher cannot tell a wrong password from a damaged file.
inline constexpr std::string_view decryption_failure =
    "Decryption failed: the password is wrong or the file is damaged";

// Writes an encrypted file: salt and nonce first, then each piece as it comes, the tag at the end.
class SealedWriter {
public:
    static Result<SealedWriter> create(const std::filesystem::path& path, std::string_view password);
    SealedWriter(SealedWriter&&) noexcept;
    SealedWriter& operator=(SealedWriter&&) = delete;
    ~SealedWriter();

    Result<void> write(std::span<const std::uint8_t> plain);
    // Writes the tag and flushes the file; nothing may be written after.
    Result<void> finish();

private:
    struct State;
    explicit SealedWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// Reads an encrypted file: open() checks the tag over the whole file first, then read() gives the
// plaintext piece by piece.
class SealedReader {
public:
    // "Data too short to be a valid encrypted file" below the salt and nonce; decryption_failure for a
    // wrong password or any damage.
    static Result<SealedReader> open(const std::filesystem::path& path, std::string_view password);
    SealedReader(SealedReader&&) noexcept;
    SealedReader& operator=(SealedReader&&) = delete;
    ~SealedReader();

    // The file's whole size.
    std::uint64_t file_size() const;
    // Up to `buffer.size()` bytes of plaintext, `buffer.size()` being a multiple of 64; 0 at the end, which
    // fails with decryption_failure if the file changed since open() checked it.
    Result<std::size_t> read(std::span<std::uint8_t> buffer);

private:
    struct State;
    explicit SealedReader(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace velmora::files

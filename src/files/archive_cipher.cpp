/*
 * Turns a password and a stream of bytes into a sealed file and back, holding one piece in memory
 * at a time. Both directions derive a key from the header's salt, build a StreamCipher from it and
 * the nonce, and then drop the key. The writer gathers input into full pieces, encrypts and
 * authenticates each, and finish() must come last to add the tag. The reader passes over the file
 * twice: open() only authenticates, and read() authenticates again while decrypting.
 */
#include "files/archive_cipher.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velmora::files {

namespace {

// Argon2id cost: 19456 KiB of memory, two passes (one lane, as libsodium always uses).
constexpr unsigned long long argon_passes = 2;
constexpr std::size_t argon_memory_bytes = 19456u * 1024u;
// Pieces are encrypted whole: a multiple of the cipher's 64-byte block, so each continues the keystream.
constexpr std::size_t piece_size = std::size_t(1) << 20;
constexpr std::size_t block_size = 64;

std::unexpected<Error> os_failure(int error_number) {
    return fail(ErrorCode::Io, os_error_text(error_number));
}

// write() may take fewer bytes than offered, so the loop advances by what was taken; a call
// interrupted by a signal is repeated, not reported.
Result<void> write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return os_failure(errno);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

// Reads exactly `size` bytes at `offset`, or fails.
Result<void> read_exact(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    // pread leaves the descriptor's own offset alone, so the checking pass in open() and the later
    // read() calls share one descriptor without seeking.
    while (size > 0) {
        ssize_t n = ::pread(fd, data, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return os_failure(errno);
        }
        // Callers ask only for ranges inside the size measured at open, so zero bytes here means
        // the file has shrunk since.
        if (n == 0)
            return fail(ErrorCode::Io, "the file ended early");
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

// XChaCha20-Poly1305 (IETF) in parts, exactly as libsodium's one-shot construction: a subkey from
// HChaCha20 over the nonce's first 16 bytes, ChaCha20 (IETF) with the last 8 behind four zero bytes,
// the Poly1305 key from block 0, the text from block 1, and the tag over the ciphertext padded to 16
// bytes followed by the lengths of the (empty) associated data and of the ciphertext.
class StreamCipher {
public:
    StreamCipher(ArchiveKey& key, const std::uint8_t* nonce) {
        crypto_core_hchacha20(m_subkey.data(), nonce, key.bytes().data(), nullptr);
        std::memcpy(m_nonce.data() + 4, nonce + 16, 8);
        // Only the first 32 bytes of this block serve as the Poly1305 key. The rest is discarded,
        // which is why the text starts at block 1.
        std::array<std::uint8_t, 64> block0{};
        crypto_stream_chacha20_ietf(block0.data(), block0.size(), m_nonce.data(), m_subkey.data());
        crypto_onetimeauth_poly1305_init(&m_mac, block0.data());
        sodium_memzero(block0.data(), block0.size());
    }
    // A copy would repeat the same keystream from the same block. Deleting it also leaves no move,
    // so the owners build the cipher in place with emplace.
    StreamCipher(const StreamCipher&) = delete;
    StreamCipher& operator=(const StreamCipher&) = delete;
    ~StreamCipher() {
        sodium_memzero(m_subkey.data(), m_subkey.size());
        sodium_memzero(&m_mac, sizeof m_mac);
    }

    // XORs the next piece of text with the keystream; every piece but the last is a whole number of blocks.
    void apply(std::uint8_t* data, std::size_t size) {
        crypto_stream_chacha20_ietf_xor_ic(data, data, size, m_nonce.data(), m_block, m_subkey.data());
        // A full piece of 1048576 bytes advances the counter by 16384, so the second piece starts
        // at block 16385. A last piece of 100 bytes uses two blocks but advances by one, so no
        // text may follow it.
        m_block += static_cast<std::uint32_t>(size / block_size);
    }
    // Takes ciphertext, never plaintext: a writer calls this after apply(), a reader before it.
    void authenticate(const std::uint8_t* ciphertext, std::size_t size) {
        crypto_onetimeauth_poly1305_update(&m_mac, ciphertext, size);
        m_length += size;
    }
    // Finalising consumes the Poly1305 state, so this is called once per cipher, after the last
    // authenticate().
    std::array<std::uint8_t, 16> tag() {
        static const std::uint8_t zeros[16] = {};
        // The outer remainder makes the padding zero for a full block: 20 bytes get 12 zeros, 32
        // bytes get none.
        crypto_onetimeauth_poly1305_update(&m_mac, zeros, (16 - m_length % 16) % 16);
        std::uint8_t lengths[16] = {};
        // The length goes in little-endian after eight zero bytes for the absent associated data:
        // 300 is stored as 0x2C, 0x01, then zeros.
        for (int i = 0; i < 8; ++i)
            lengths[8 + i] = static_cast<std::uint8_t>(m_length >> (8 * i));
        crypto_onetimeauth_poly1305_update(&m_mac, lengths, sizeof lengths);
        std::array<std::uint8_t, 16> out{};
        crypto_onetimeauth_poly1305_final(&m_mac, out.data());
        return out;
    }

private:
    std::array<std::uint8_t, 32> m_subkey{};
    std::array<std::uint8_t, 12> m_nonce{};
    std::uint32_t m_block = 1;
    std::uint64_t m_length = 0;
    crypto_onetimeauth_poly1305_state m_mac{};
};

} // namespace

Result<void> cipher_ready() {
    // A function-local static runs sodium_init once even with several threads calling. It returns
    // 1 when the library is already set up, so only a negative value is a failure.
    static const int status = sodium_init();
    if (status < 0)
        return fail("the cryptography library could not be initialised");
    return {};
}

// Moving an array copies its bytes, so the source is wiped here; otherwise the key would remain in
// the moved-from object until that was destroyed.
ArchiveKey::ArchiveKey(ArchiveKey&& other) noexcept : m_bytes(other.m_bytes) {
    sodium_memzero(other.m_bytes.data(), other.m_bytes.size());
}

ArchiveKey::~ArchiveKey() {
    sodium_memzero(m_bytes.data(), m_bytes.size());
}

Result<ArchiveKey> ArchiveKey::derive(std::string_view password, std::span<const std::uint8_t> salt) {
    TRY(cipher_ready());
    if (salt.size() != crypto_pwhash_SALTBYTES)
        return fail("Hash failed");
    ArchiveKey key;
    if (crypto_pwhash(key.bytes().data(), key.bytes().size(), password.data(), password.size(), salt.data(),
                      argon_passes, argon_memory_bytes, crypto_pwhash_ALG_ARGON2ID13) != 0)
        return fail("Hash failed");
    return key;
}

struct SealedWriter::State {
    FileDescriptor fd;
    std::optional<ArchiveKey> key;
    std::optional<StreamCipher> cipher;
    std::vector<std::uint8_t> piece;

    // Encrypts the piece in place, so the tag covers exactly the bytes written. Clearing keeps the
    // reserved capacity for the next piece, and an empty piece passes through harmlessly.
    Result<void> flush() {
        cipher->apply(piece.data(), piece.size());
        cipher->authenticate(piece.data(), piece.size());
        TRY(write_all(fd.get(), piece.data(), piece.size()));
        piece.clear();
        return {};
    }
};

SealedWriter::SealedWriter(std::unique_ptr<State> state) : m_state(std::move(state)) {}
SealedWriter::SealedWriter(SealedWriter&&) noexcept = default;
SealedWriter::~SealedWriter() = default;

Result<SealedWriter> SealedWriter::create(const std::filesystem::path& path, std::string_view password) {
    TRY(cipher_ready());
    auto state = std::make_unique<State>();
    state->fd = FileDescriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!state->fd.is_open())
        return os_failure(errno);
    std::array<std::uint8_t, archive_header_size> header{};
    // The salt must be drawn before the key is derived from it. A fresh salt and nonce for every
    // file keep two archives under one password from sharing a keystream.
    randombytes_buf(header.data(), archive_salt_size);
    state->key.emplace(TRY(ArchiveKey::derive(password, std::span(header.data(), archive_salt_size))));
    randombytes_buf(header.data() + archive_salt_size, archive_nonce_size);
    state->cipher.emplace(*state->key, header.data() + archive_salt_size);
    // The cipher holds what it needs; the key itself goes now.
    state->key.reset();
    TRY(write_all(state->fd.get(), header.data(), header.size()));
    state->piece.reserve(piece_size);
    return SealedWriter(std::move(state));
}

Result<void> SealedWriter::write(std::span<const std::uint8_t> plain) {
    auto& state = *m_state;
    while (!plain.empty()) {
        // With 1000000 bytes already held and 100000 arriving, 48576 fill the piece and flush it,
        // and the other 51424 wait for the next call.
        auto count = std::min(plain.size(), piece_size - state.piece.size());
        state.piece.insert(state.piece.end(), plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(count));
        plain = plain.subspan(count);
        if (state.piece.size() == piece_size)
            TRY(state.flush());
    }
    return {};
}

Result<void> SealedWriter::finish() {
    auto& state = *m_state;
    // Sends the remainder, the only piece that may be shorter than piece_size, before the tag
    // closes the file.
    TRY(state.flush());
    auto tag = state.cipher->tag();
    TRY(write_all(state.fd.get(), tag.data(), tag.size()));
    if (::fdatasync(state.fd.get()) != 0 || state.fd.close() != 0)
        return os_failure(errno);
    return {};
}

struct SealedReader::State {
    FileDescriptor fd;
    std::uint64_t file_size = 0;
    std::uint64_t sealed_end = 0; // where the ciphertext ends and the tag begins
    std::uint64_t position = archive_header_size;
    std::optional<ArchiveKey> key;
    std::optional<StreamCipher> cipher;
    // Kept from open(), so the second pass is compared with the same tag as the first and not with
    // one read afresh.
    std::array<std::uint8_t, archive_tag_size> stored_tag{};
    bool ended = false;
};

SealedReader::SealedReader(std::unique_ptr<State> state) : m_state(std::move(state)) {}
SealedReader::SealedReader(SealedReader&&) noexcept = default;
SealedReader::~SealedReader() = default;

std::uint64_t SealedReader::file_size() const {
    return m_state->file_size;
}

Result<SealedReader> SealedReader::open(const std::filesystem::path& path, std::string_view password) {
    auto state = std::make_unique<State>();
    state->fd = FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!state->fd.is_open())
        return os_failure(errno);
    struct stat info {};
    if (::fstat(state->fd.get(), &info) != 0)
        return os_failure(errno);
    state->file_size = static_cast<std::uint64_t>(info.st_size);
    if (state->file_size < archive_header_size)
        return fail("Data too short to be a valid encrypted file");
    std::array<std::uint8_t, archive_header_size> header{};
    TRY(read_exact(state->fd.get(), header.data(), header.size(), 0));
    state->key.emplace(TRY(ArchiveKey::derive(password, std::span(header.data(), archive_salt_size))));
    // A file of 40 to 55 bytes has a header but no room for a tag. At 56 bytes the ciphertext is
    // empty and the tag alone is checked.
    if (state->file_size < archive_header_size + archive_tag_size)
        return fail(std::string(decryption_failure));
    state->sealed_end = state->file_size - archive_tag_size;

    // The whole file's tag first (invariant 2); a second cipher then decrypts from the start.
    {
        // This cipher never decrypts. Its tag() ends its Poly1305 state, so reading needs a new
        // one, and the block's end wipes this one.
        StreamCipher check(*state->key, header.data() + archive_salt_size);
        std::vector<std::uint8_t> piece(piece_size);
        for (std::uint64_t at = archive_header_size; at < state->sealed_end;) {
            auto count = static_cast<std::size_t>(std::min<std::uint64_t>(piece_size, state->sealed_end - at));
            TRY(read_exact(state->fd.get(), piece.data(), count, at));
            check.authenticate(piece.data(), count);
            at += count;
        }
        TRY(read_exact(state->fd.get(), state->stored_tag.data(), archive_tag_size, state->sealed_end));
        auto computed = check.tag();
        // Compares in constant time, so the duration does not tell how many leading bytes matched.
        if (crypto_verify_16(computed.data(), state->stored_tag.data()) != 0)
            return fail(std::string(decryption_failure));
    }
    state->cipher.emplace(*state->key, header.data() + archive_salt_size);
    state->key.reset();
    return SealedReader(std::move(state));
}

Result<std::size_t> SealedReader::read(std::span<std::uint8_t> buffer) {
    auto& state = *m_state;
    // The position never passes sealed_end, so the subtraction cannot wrap and the tag bytes are
    // never handed out as text.
    auto count = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), state.sealed_end - state.position));
    if (count == 0) {
        // The bytes read the second time are authenticated too: a file changed between the two readings
        // fails here, before the caller takes what it read as whole.
        if (!state.ended) {
            // Set before the check so that later calls at the end do not finalise the same
            // Poly1305 state again.
            state.ended = true;
            auto computed = state.cipher->tag();
            if (crypto_verify_16(computed.data(), state.stored_tag.data()) != 0)
                return fail(std::string(decryption_failure));
        }
        return std::size_t(0);
    }
    TRY(read_exact(state.fd.get(), buffer.data(), count, state.position));
    // Must precede apply(), which overwrites the ciphertext in the caller's buffer with plaintext.
    state.cipher->authenticate(buffer.data(), count);
    state.cipher->apply(buffer.data(), count);
    state.position += count;
    return count;
}

} // namespace velmora::files

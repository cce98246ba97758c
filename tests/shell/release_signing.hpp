// Test-time release signing: a key pair made for the test, minisign key and signature files in the
// form the release process publishes them (base64 of the files), and update packages built as the
// release process builds them (a zstd-compressed tar of an install tree).
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <array>
#include <string>
#include <vector>

namespace velmora::testing {

// Encodes with the standard alphabet and padding. The length macro counts a terminating NUL: three
// input bytes need a buffer of 5 and leave 4 characters after the resize.
inline std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

// An Ed25519 key pair with a random eight-byte key id. The public key and the signatures carry the
// same id, which lets a verifier tell whether the two belong together. Each object makes its own
// pair, so a second ReleaseKey can act as a foreign signer.
class ReleaseKey {
public:
    ReleaseKey() {
        // sodium_init returns 1 when the library was already initialised, so a negative result
        // alone means failure.
        if (sodium_init() < 0)
            std::abort();
        crypto_sign_keypair(m_public.data(), m_secret.data());
        randombytes_buf(m_key_id.data(), m_key_id.size());
    }

    // What the build carries as its update key.
    std::string public_key_setting() const {
        // Two letters of algorithm, 8 bytes of key id and 32 bytes of public key make 42 bytes.
        // They are base64 encoded once as the file's second line and again with the whole file.
        std::string raw = "Ed" + bytes(m_key_id) + bytes(m_public);
        return base64("untrusted comment: minisign public key " + hex(m_key_id) + "\n" + base64(raw) + "\n");
    }

    // What the manifest carries as a package's signature. prehashed: the "ED" form over BLAKE2b-512.
    std::string sign(std::string_view message, bool prehashed = true,
                     std::string trusted_comment = "timestamp:1765000000\tfile:velmora.tar.zst") const {
        std::string signed_bytes(message);
        if (prehashed) {
            // Sized before hashing, because signed_bytes.size() is passed on as the wanted hash
            // length, 64 bytes. The message view refers to the caller's bytes, so overwriting this
            // copy leaves the hash input intact.
            signed_bytes.assign(crypto_generichash_BYTES_MAX, '\0');
            crypto_generichash(reinterpret_cast<unsigned char*>(signed_bytes.data()), signed_bytes.size(),
                               reinterpret_cast<const unsigned char*>(message.data()), message.size(), nullptr, 0);
        }
        std::string signature = detached(signed_bytes);
        // The second signature covers the first one plus the trusted comment. Changing the comment
        // therefore breaks the file even though the package's own signature still matches.
        std::string global = detached(signature + trusted_comment);
        std::string raw = (prehashed ? "ED" : "Ed") + bytes(m_key_id) + signature;
        return base64("untrusted comment: signature from minisign secret key\n" + base64(raw) +
                      "\ntrusted comment: " + trusted_comment + "\n" + base64(global) + "\n");
    }

private:
    template<std::size_t N>
    static std::string bytes(const std::array<unsigned char, N>& data) {
        // The explicit length keeps zero bytes inside keys and ids; building from the pointer
        // alone would stop at the first one.
        return std::string(reinterpret_cast<const char*>(data.data()), N);
    }
    template<std::size_t N>
    static std::string hex(const std::array<unsigned char, N>& data) {
        // Two digits a byte plus the NUL that sodium_bin2hex writes: an 8-byte id needs 17
        // characters here and returns 16, raised to upper case below.
        std::string out(N * 2 + 1, '\0');
        sodium_bin2hex(out.data(), out.size(), data.data(), N);
        out.pop_back();
        for (auto& c : out)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return out;
    }
    // Signs the given bytes as they are; hashing for the "ED" form has already happened in sign().
    // The length output is null because the signature has the fixed size crypto_sign_BYTES.
    std::string detached(std::string_view message) const {
        std::string sig(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(), m_secret.data());
        return sig;
    }

    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> m_public{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> m_secret{};
    std::array<unsigned char, 8> m_key_id{};
};

// One archive member. make_package picks its kind in this order: directory if the flag is set,
// symlink if link_target is filled, otherwise a regular file.
struct PackageEntry {
    std::string path;
    std::string content; // files
    bool directory = false;
    std::string link_target; // symlinks
};

// A .tar.zst holding the entries in order.
inline std::string make_package(const std::vector<PackageEntry>& entries) {
    std::string out;
    archive* writer = archive_write_new();
    archive_write_add_filter_zstd(writer);
    archive_write_set_format_pax_restricted(writer);
    archive_write_set_bytes_in_last_block(writer, 1); // no padding after the compressed stream
    // libarchive hands finished output to this callback, which appends it to out through the user
    // data pointer. Returning the full length reports the block as taken.
    archive_write_open(
        writer, &out, nullptr,
        [](archive*, void* data, const void* buffer, size_t length) -> la_ssize_t {
            static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
            return static_cast<la_ssize_t>(length);
        },
        nullptr);
    for (const auto& item : entries) {
        archive_entry* entry = archive_entry_new();
        // The path is stored as given, which lets a test build a package containing
        // "../escaped.txt".
        archive_entry_set_pathname(entry, item.path.c_str());
        if (item.directory) {
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
        } else if (!item.link_target.empty()) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, item.link_target.c_str());
            archive_entry_set_perm(entry, 0777);
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0755);
            // The tar header records the size, so it has to be set before archive_write_header;
            // data beyond the declared size would not be written.
            archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
        }
        archive_write_header(writer, entry);
        if (!item.content.empty())
            archive_write_data(writer, item.content.data(), item.content.size());
        archive_entry_free(entry);
    }
    // Closing flushes what the zstd filter still holds and ends the archive, so out is complete
    // only after this call.
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

} // namespace velmora::testing

/*
 * Verifies an Ed25519 signature over a package held in memory, then a second one over the
 * signature's own comment. Both text inputs pass through base64_decode and lines_of, and
 * read_public_key cuts the key setting into a key id and the key bytes. verify_minisign checks the
 * layout, the algorithm mark and the key id before it does any signature work. The first failed
 * step returns its error, and success needs both signatures to hold.
 */
#include "shell/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace velmora::shell {

namespace {

std::optional<std::string> base64_decode(std::string_view text) {
    std::string trimmed(text);
    // libsodium is given no characters to ignore, so line breaks and blanks have to go first or a
    // text ending in a newline would fail.
    std::erase_if(trimmed, [](char c) { return c == '\n' || c == '\r' || c == ' ' || c == '\t'; });
    // Decoded data is never longer than its base64 text, so this size is enough; length then gives
    // the real one, such as 42 bytes for 56 characters.
    std::string out(trimmed.size(), '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), trimmed.data(), trimmed.size(),
                          nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Empty lines are dropped, so callers count non-empty lines: "a", a blank line and "b"
        // give two entries.
        if (!line.empty())
            lines.emplace_back(line);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return lines;
}

constexpr std::size_t key_id_size = 8;

struct PublicKey {
    unsigned char key_id[key_id_size];
    unsigned char key[crypto_sign_PUBLICKEYBYTES];
};

std::unexpected<Error> bad(std::string message) {
    return fail(ErrorCode::Validation, std::move(message));
}

Result<PublicKey> read_public_key(std::string_view setting) {
    // The setting is the key file in base64; its second line is the key itself in base64.
    auto file = base64_decode(setting);
    std::optional<std::string> raw;
    if (file) {
        auto lines = lines_of(*file);
        if (lines.size() >= 2 && lines[0].starts_with("untrusted comment:"))
            raw = base64_decode(lines[1]);
    }
    if (!raw)
        raw = file; // the bare key line
    // Two algorithm bytes, an 8-byte id and a 32-byte key make 42 bytes. The fallback above may
    // hold any decoded data, so this test is what rejects it.
    if (!raw || raw->size() != 2 + key_id_size + crypto_sign_PUBLICKEYBYTES || raw->compare(0, 2, "Ed") != 0)
        return bad("The update public key is not a valid minisign key");
    PublicKey key;
    std::memcpy(key.key_id, raw->data() + 2, key_id_size);
    std::memcpy(key.key, raw->data() + 2 + key_id_size, sizeof key.key);
    return key;
}

} // namespace

Result<void> verify_minisign(std::string_view message, std::string_view signature_b64,
                             std::string_view public_key_b64) {
    // Has to come before the other libsodium calls; it returns 1 when already initialised, so just
    // negative values are failures.
    if (sodium_init() < 0)
        return fail("libsodium could not be initialised");
    auto key = TRY(read_public_key(public_key_b64));

    auto file = base64_decode(signature_b64);
    if (!file)
        return bad("The update signature is not valid base64");
    auto lines = lines_of(*file);
    const std::string trusted_prefix = "trusted comment: ";
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(trusted_prefix))
        return bad("The update signature is not a minisign signature");
    auto signature = base64_decode(lines[1]);
    auto global = base64_decode(lines[3]);
    if (!signature || signature->size() != 2 + key_id_size + crypto_sign_BYTES || !global ||
        global->size() != crypto_sign_BYTES)
        return bad("The update signature is not a minisign signature");

    std::string algorithm = signature->substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED")
        return bad("The update signature uses an unknown algorithm");
    // The id merely tells which key was used and gives a clearer error; the proof is the signature
    // check below.
    if (std::memcmp(signature->data() + 2, key.key_id, key_id_size) != 0)
        return bad("The update was signed with another key");
    auto* sig = reinterpret_cast<const unsigned char*>(signature->data() + 2 + key_id_size);

    // "ED" signs the BLAKE2b-512 hash of the file, "Ed" the file itself.
    std::string signed_bytes(message);
    if (algorithm == "ED") {
        // The 64-byte digest takes the message's place, so the one check below serves both
        // algorithms.
        signed_bytes.assign(crypto_generichash_BYTES_MAX, '\0');
        crypto_generichash(reinterpret_cast<unsigned char*>(signed_bytes.data()), signed_bytes.size(),
                           reinterpret_cast<const unsigned char*>(message.data()), message.size(), nullptr, 0);
    }
    if (crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(signed_bytes.data()),
                                    signed_bytes.size(), key.key) != 0)
        return bad("The update package's signature does not match");

    // The trusted comment is signed together with the signature, so it cannot be swapped.
    std::string global_message(reinterpret_cast<const char*>(sig), crypto_sign_BYTES);
    // The second signature covers the 64 raw signature bytes, without algorithm and id, then the
    // comment text after its prefix: "trusted comment: v2" makes 64 + 2 = 66 bytes.
    global_message += lines[2].substr(trusted_prefix.size());
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                    reinterpret_cast<const unsigned char*>(global_message.data()),
                                    global_message.size(), key.key) != 0)
        return bad("The update signature's trusted comment does not match");
    return {};
}

} // namespace velmora::shell

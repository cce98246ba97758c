// Checks update packages against the release key, in the minisign formats: the key and the signature
// travel as the base64 text of their files (a comment line, then the base64 line; the signature file
// adds a trusted comment and the signature over it).
#pragma once

#include "common/result.hpp"

#include <string_view>

namespace velmora::shell {

// Succeeds when `signature_b64` is a valid signature of `message` by the key `public_key_b64`, its
// trusted comment included. Any malformed input, a key mismatch or a wrong signature is an error.
Result<void> verify_minisign(std::string_view message, std::string_view signature_b64, std::string_view public_key_b64);

} // namespace velmora::shell

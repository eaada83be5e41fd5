#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <hotlaunch/platform/base/Sha256.h>

namespace hotlaunch::package {

// The hex texts the package's files carry: SHA-256 digests (file names, checksum lines, records)
// and detached signature files.

/// A digest from exactly 64 lower-case hex digits; nothing for anything else.
[[nodiscard]] std::optional<base::Sha256Digest> ParseSha256Hex(std::string_view hex);

/// Verifies a detached signature file's text (128 hex digits, surrounding white space allowed)
/// with a public key in hex.
[[nodiscard]] bool VerifyDetached(std::string_view publicKeyHex, std::string_view message,
                                  std::string_view signatureText);

/// Text of a detached signature file for raw signature bytes: hex and a line break.
std::string DetachedSignatureText(std::string_view signature);

}  // namespace hotlaunch::package

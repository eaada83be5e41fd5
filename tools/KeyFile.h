#pragma once

#include <optional>
#include <string>

namespace hotlaunch::tools {

/// Reads a publisher's secret key file (PEM). Warns when others may read it; prints an error and
/// gives nothing when it cannot be read or is no Ed25519 secret key. The key is never printed.
std::optional<std::string> ReadSecretKeyFile(const std::string& path);

/// A publisher's public key in hex, given as a file (publisher.pub) or as the hex itself. Prints
/// an error and gives nothing when it is neither.
std::optional<std::string> ReadPublicKey(const std::string& fileOrHex);

}  // namespace hotlaunch::tools

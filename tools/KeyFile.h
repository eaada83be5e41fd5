#pragma once

#include <optional>
#include <string>

namespace tools {

/// Reads a publisher's secret key file (PEM). Warns when others may read it; prints an error and
/// gives nothing when it cannot be read or is no Ed25519 secret key. The key is never printed.
std::optional<std::string> ReadSecretKeyFile(const std::string& path);

}  // namespace tools

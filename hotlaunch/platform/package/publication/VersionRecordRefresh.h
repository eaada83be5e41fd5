#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <hotlaunch/platform/base/Result.h>

namespace hotlaunch::package {

/// What `hotlaunch refresh` does: signs a new version record for the version a content folder
/// names now, without repacking.
struct RefreshOptions {
  std::filesystem::path folder;  // holds <package>.version, its manifest and signature
  std::string packageName;
  std::string secretKeyPem;
  std::chrono::seconds recordLifetime = std::chrono::seconds(7 * 24 * 3600);
  std::optional<std::int64_t> now;  // seconds since 1970; none reads the system clock
};

/// The version record a successful refresh signed.
struct RefreshResult {
  std::string version;
  std::uint64_t sequence = 0;
  std::string scope;
  std::int64_t issued = 0;
  std::int64_t expires = 0;
};

/// Re-signs the version record of the version the folder's version file names, from its manifest
/// (sequence, scope, size and hash), issued now (never before the record it replaces) and current
/// for the lifetime. Refuses a manifest whose signature the key did not make, so that a key signs
/// only its own publications. Writes the record atomically. Blocking.
[[nodiscard]] base::Result<RefreshResult> RefreshVersionRecord(const RefreshOptions& options);

}  // namespace hotlaunch::package

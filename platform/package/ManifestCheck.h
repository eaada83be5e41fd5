#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <hotlaunch/package/PackageManifest.h>
#include <hotlaunch/tasks/Task.h>

namespace hotlaunch::package {

/// A manifest checked against what it must be: the right package and version, every entry sound,
/// and a valid signature when a publisher key is configured.
struct CheckedManifest {
  std::shared_ptr<const PackageManifest> manifest;  // none when rejected
  std::string error;
  bool unsignedAccepted = false;  // no key was configured, so no signature was asked for
};

/// The checks, one after the other. Blocking: for workers. where names the bytes in errors.
[[nodiscard]] CheckedManifest CheckManifestBytes(std::string_view bytes, const std::optional<std::string>& signature,
                                                 const std::string& packageName, const std::string& version,
                                                 const std::string& publisherKey, const std::string& where);

/// The same checks with the same outcome, on two workers at once: one verifies the signature and
/// hashes what the checksum covers, the other parses and checks the entries (each reads every byte
/// of a large manifest). Finishes on the main thread; needs a current world.
tasks::Task<CheckedManifest> CheckManifestBytesOnWorkers(std::shared_ptr<const std::string> bytes,
                                                         std::optional<std::string> signature, std::string packageName,
                                                         std::string version, std::string publisherKey,
                                                         std::string where);

}  // namespace hotlaunch::package

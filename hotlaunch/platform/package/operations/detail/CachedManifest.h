#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/tasks/Task.h>

namespace hotlaunch::package {
class PublisherKeySet;
}

namespace hotlaunch::package::detail {

/// A manifest this device kept (<folder>/<package>_<version>.manifest) and its signature, as read
/// from disk: not checked yet.
struct CachedManifest {
  std::string path;
  bool exists = false;
  std::shared_ptr<const std::string> bytes;  // none when the file is missing or cannot be read
  std::optional<std::string> signature;      // none when there is no signature file
  /// Why there are no bytes: the manifest missing (NotFound) or unreadable, or a signature file
  /// that is there but cannot be read (which is never taken for a missing one).
  base::Status read;

  /// Reads the manifest and its .sig within the manifest's and the signature's limits. Blocking.
  static CachedManifest ReadBlocking(const std::filesystem::path& folder, const std::string& packageName,
                                     const std::string& version);
  /// ReadBlocking on a worker.
  static tasks::Task<CachedManifest> Read(std::filesystem::path folder, std::string packageName, std::string version);

  /// The key a kept manifest is checked with: the key of keys that signed it (any key the app ever
  /// trusted will do: the copy was checked when it arrived), else fallback, so that the check fails
  /// as it would.
  std::string SignerAmong(const PublisherKeySet& keys, std::string fallback) const;
};

}  // namespace hotlaunch::package::detail

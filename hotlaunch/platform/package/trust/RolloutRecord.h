#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/package/trust/VersionRecord.h>

namespace hotlaunch::package {

class PublisherKeySet;

/// A staged rollout, "<package>.rollout" beside the version file: the version file and its record
/// keep naming the version in place (clients that know no rollouts stay on it), while this signed
/// file names the new version, the version it replaces and the share of installs that take it,
/// and carries the new version's own signed record, which a client that takes it checks as it
/// checks any record.
///
/// The text form:
///   hotlaunch-rollout 1
///   package <name>
///   version <the new version>
///   replaces <the version the version file names>
///   share <percent, 0 to 100>
///   record <n>
///   <n bytes: the new version's signed version record>
///   signature <128 hex digits: Ed25519 over every byte before this line>
struct RolloutRecord {
  std::string packageName;
  std::string version;
  std::string replaces;
  int share = 0;
  /// The new version's record, verified, and its text.
  VersionRecord record;
  std::string recordText;

  /// The whole text signed with a secret key in PEM form.
  [[nodiscard]] base::Result<std::string> Sign(std::string_view secretKeyPem) const;

  /// Verifies the file and the record inside it under a trusted key of the set, then parses; any
  /// fault refuses the whole file with one error text.
  [[nodiscard]] static base::Result<RolloutRecord> Parse(std::string_view text, const PublisherKeySet& keys);
};

/// Largest rollout file a client reads.
inline constexpr std::size_t MAX_ROLLOUT_BYTES = 8192;

/// "<package>.rollout".
std::string RolloutFileName(std::string_view packageName);

/// This install's bucket for a version, 0 to 99: the first eight bytes of SHA-256 over the install
/// id, a line break and the version name, modulo 100. Stable for one install and one version, and
/// independent between versions, so that the first fifth of one rollout is not always the first
/// fifth of the next.
int RolloutBucket(std::string_view installId, std::string_view version);

/// The random id of this install kept in a cache folder ("install.id", 32 hex digits), made the
/// first time and the same afterwards. Blocking.
[[nodiscard]] base::Result<std::string> LoadOrCreateInstallId(const std::filesystem::path& cacheRoot);

/// A new random install id (for a client without a cache, which keeps it for the process).
std::string NewInstallId();

}  // namespace hotlaunch::package

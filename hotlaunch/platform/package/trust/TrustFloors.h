#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <hotlaunch/platform/base/Result.h>
#include <string_view>

namespace hotlaunch::package {

/// The least a cache will take again, per scope: the highest manifest sequence it accepted and the
/// newest version record's issue time. A manifest or record below its scope's floor is an older
/// publication replayed (or a publisher's sequence that did not rise) and is refused. Floors are
/// kept per scope so that an app update whose content series starts again is not held to the
/// numbers of the old one.
///
/// A floor also names the version whose manifest set its sequence: that one publication may be
/// taken again at an equal sequence (a device that went back from it to a version that worked is
/// still offered it), while any other version must rise above the floor.
///
/// Stored in the cache folder as "trust.floors", written atomically:
///   hotlaunch-trust-floors 1
///   <sequence> <issued> <scope, or - for none> [<version>]     (one line per scope)
/// A cache written before scopes has "manifest.sequence" with one number: the floor of no scope.
class TrustFloors {
 public:
  struct Floor {
    std::uint64_t sequence = 0;
    std::int64_t issued = 0;
    std::string version;  // of the manifest that set the sequence; empty when unknown
  };

  static constexpr const char* FILE_NAME = "trust.floors";
  static constexpr const char* LEGACY_FILE_NAME = "manifest.sequence";
  /// The most the file may hold; a larger one is damaged.
  static constexpr std::size_t MAX_FILE_BYTES = 1 << 20;

  /// The floors of a cache folder (none at all when it has no file), or why a file that is there
  /// cannot be taken (damaged, which only outside hands do, or unreadable): then nothing new is
  /// accepted rather than an old publication. Blocking.
  [[nodiscard]] static base::Result<TrustFloors> Load(const std::filesystem::path& cacheRoot);

  Floor Of(std::string_view scope) const;
  /// Raises a scope's floor to at least the values given; version names the manifest of a
  /// sequence that rises.
  void Raise(const std::string& scope, std::uint64_t sequence, std::int64_t issued, const std::string& version = {});
  /// Writes the file atomically; an error text when that fails. Blocking.
  [[nodiscard]] base::Status Store(const std::filesystem::path& cacheRoot) const;

  bool operator==(const TrustFloors&) const = default;

 private:
  std::map<std::string, Floor, std::less<>> floors_;
};

/// What Load answers.
using LoadedTrustFloors = base::Result<TrustFloors>;

inline bool operator==(const TrustFloors::Floor& a, const TrustFloors::Floor& b) {
  return a.sequence == b.sequence && a.issued == b.issued && a.version == b.version;
}

}  // namespace hotlaunch::package

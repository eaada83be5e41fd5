#pragma once

#include <memory>
#include <string>

#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/package/cache/LaunchJournal.h>
#include <hotlaunch/platform/tasks/Task.h>

namespace hotlaunch::package {
class ResourcePackage;
}

namespace hotlaunch {

class AppMetadata;

/// Why the launches of a version may fail for a reason that is not the version's while the app
/// metadata is this (it lists no game server to play on), or empty when nothing says so. The
/// journal counts such failures apart, and tries such a version again once the trouble is gone.
std::string TroubleOutside(const AppMetadata* metadata);

/// What the manifest step does instead of switching to a version that this device marked bad: it
/// makes the last good version active again (its manifest and files are still in the cache), or,
/// without one, the built-in package's version. A switch away from the bad version is reported to
/// the native shell ("client_rollback": "rollback_bad_version", "rollback_active_version",
/// "rollback_failed_attempts") and in one log line.
class VersionRollback {
 public:
  VersionRollback() = delete;

  /// The version that works and is now active, or a failure saying why none is.
  static tasks::Task<base::Result<std::string>> Run(std::shared_ptr<package::ResourcePackage> package,
                                                    std::shared_ptr<const package::LaunchJournal> journal,
                                                    std::string badVersion);
};

}  // namespace hotlaunch

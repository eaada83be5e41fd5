#pragma once

#include <memory>
#include <string>

#include <hotlaunch/package/LaunchJournal.h>
#include <hotlaunch/tasks/Task.h>

namespace hotlaunch::package {
class ResourcePackage;
}

namespace hotlaunch {

/// What the manifest step does instead of switching to a version that this device marked bad: it
/// makes the last good version active again (its manifest and files are still in the cache), or,
/// without one, the built-in package's version. A switch away from the bad version is reported to
/// the native shell ("client_rollback": "rollback_bad_version", "rollback_active_version",
/// "rollback_failed_attempts") and in one log line.
class VersionRollback {
 public:
  VersionRollback() = delete;

  struct Outcome {
    bool ok = false;      // a version that works is active
    std::string version;  // which, when ok
    std::string error;    // why none is, otherwise
  };
  static tasks::Task<Outcome> Run(std::shared_ptr<package::ResourcePackage> package,
                                  std::shared_ptr<const package::LaunchJournal> journal, std::string badVersion);
};

}  // namespace hotlaunch

#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace hotlaunch::package {

/// Content files that the cache's clean-up keeps beside the active manifest's: those of the last
/// version marked good in the package's launch journal, so that a launch can go back to it when
/// a newer version keeps failing. Nothing when the last good version is the active one, the
/// built-in one (whose files are in the app) or unknown.
struct RetainedFiles {
  std::string version;             // the last good version whose files these are, or empty
  std::vector<std::string> files;  // its content file names
  std::string warning;             // the last good manifest could not be read: its files are not kept
  std::string error;               // the journal is damaged: the clean-up must remove nothing
};

/// Reads what to keep from the cache folder (journal, stored manifest). Blocking: for workers.
RetainedFiles LastGoodFilesBlocking(const std::filesystem::path& cacheRoot, const std::string& packageName,
                                    const std::string& activeVersion, const std::string& builtinVersion);

}  // namespace hotlaunch::package

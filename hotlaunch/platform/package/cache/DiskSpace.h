#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <hotlaunch/platform/base/Directory.h>

namespace hotlaunch::package {

/// What a download still has to write into a cache, against what its file system has free.
struct SpaceNeed {
  std::int64_t needed = 0;     // the files' sizes less the bytes their partial files already hold
  std::int64_t available = 0;  // free bytes for an unprivileged writer (statvfs f_bavail)
  std::string error;           // empty when both are known
  /// The cache folder, opened beneath its sandbox: the download's transfers open their files
  /// beneath it rather than from the sandbox each time. None when it cannot be opened.
  std::shared_ptr<const base::files::Directory> cache;
};

/// Measures, for the files (name, size) about to be downloaded into the cache at root. Blocking:
/// runs on a worker.
SpaceNeed MeasureSpaceBlocking(const std::filesystem::path& root,
                               const std::vector<std::pair<std::string, std::int64_t>>& files);

/// "1.5 MB", for messages.
std::string FormatBytes(std::int64_t bytes);

}  // namespace hotlaunch::package

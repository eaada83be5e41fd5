#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace hotlaunch::testing_support {

/// The check every fault test ends with, over the cache folder of one package
/// (<sandbox>/hotlaunch/<package>): every content file outside a ".part" name matches the SHA-256
/// its name carries and, when the record lists it, the recorded size; every recorded file exists;
/// no temporary file is left in the content folders; the active version (if any) is one of
/// allowedVersions and its manifest in the cache parses whole and lists only sizes that match
/// what is cached. Returns the problems found, empty for a sound cache.
std::vector<std::string> AuditCacheFolder(const std::filesystem::path& cacheRoot,
                                          const std::set<std::string>& allowedVersions);

/// The active version named by the cache, or empty.
std::string ActiveVersion(const std::filesystem::path& cacheRoot);

}  // namespace hotlaunch::testing_support

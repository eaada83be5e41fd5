#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/package/manifest/PackageManifest.h>

namespace hotlaunch::package::detail {

/// The file of one location in an earlier version: where its bytes are and what the manifest says.
struct BaseFile {
  std::filesystem::path path;
  std::string fileName;
  std::int64_t size = 0;
  base::Sha256Digest sha256{};
};

/// The latest version in each base folder (the one its version file names), by location.
using BaseFiles = std::map<std::string, BaseFile>;

/// The latest version of each base folder (the one its version file names): its files by location.
[[nodiscard]] base::Result<std::vector<BaseFiles>> ReadBases(const std::vector<std::filesystem::path>& folders,
                                                             const std::string& packageName);

/// Gives a file its compressed stored form and its deltas, and writes them into the output; how
/// many of those files were not already in place. Every form is streamed: no file is held in
/// memory whole. With replaceable false, a form of that name with other bytes is refused (it
/// belongs to a version the output holds).
[[nodiscard]] base::Result<std::size_t> MakeStoredForms(const std::filesystem::path& source,
                                                        const std::vector<const BaseFile*>& bases, int level,
                                                        int deltaLevel, const std::filesystem::path& output,
                                                        ManifestFile& file, bool replaceable);

}  // namespace hotlaunch::package::detail

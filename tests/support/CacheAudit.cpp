/*
 * Compares three views of a package's cache: the record the cache keeps, the active manifest and
 * the files really on disk. It walks the record first, then the folder tree, then the stored
 * manifest, and collects problems as text rather than stopping at the first. Without a cache the
 * result is empty, and without an active manifest the comparisons with it are left out.
 */
#include "tests/support/CacheAudit.h"
#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/package/PackageStateOf.h>

#include <filesystem>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/package/ResourcePackage.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/manifest/PackageManifest.h>

using namespace hotlaunch;

namespace hotlaunch::testing_support {

namespace fs = std::filesystem;

namespace {
bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
}  // namespace

std::vector<std::string> AuditCache(const package::ResourcePackage& pkg) {
  std::vector<std::string> problems;
  const auto cache = package::PackageStateOf(pkg).cache;
  if (!cache) return problems;  // a play mode without a cache
  const auto manifest = package::PackageStateOf(pkg).activeManifest;
  const fs::path root = cache->Root();

  for (const auto& [recordedName, size] : cache->Files()) {
    const std::string name(recordedName);
    auto bytes = base::files::ReadAll(cache->FilePath(name));
    if (!bytes) {
      problems.push_back("recorded file " + name + " is missing");
      continue;
    }
    if (static_cast<std::int64_t>(bytes->size()) != size)
      problems.push_back("recorded file " + name + " has another size");
    if (manifest) {
      if (const auto* entry = manifest->FindFile(name)) {
        // The size is compared first, so the hash is computed only when the sizes agree.
        if (entry->size != static_cast<std::int64_t>(bytes->size()) || entry->sha256 != base::Sha256::Of(*bytes)) {
          problems.push_back("cached file " + name + " does not match its manifest entry");
        }
      }
    }
  }

  std::error_code error;
  // The error_code overloads end the walk on a filesystem error where the plain ones would throw
  // out of the audit.
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file()) continue;
    const std::string name = it->path().filename().string();
    const std::string where = fs::relative(it->path(), root).string();
    if (EndsWith(name, ".tmp")) {
      problems.push_back("temporary file left behind: " + where);
      continue;
    }
    // The first component below the root picks the folder: "files/x/y" gives "files" and goes on,
    // "manifests/y" is skipped. The ".tmp" test stands above this line so that it covers the whole
    // tree.
    if (fs::relative(it->path(), root).begin()->string() != "files") continue;
    if (EndsWith(name, ".part")) {
      if (cache->Contains(name)) problems.push_back("a partial file is recorded: " + where);
      continue;
    }
    auto bytes = base::files::ReadAll(it->path());
    // A SHA-256 is 32 bytes, hence 64 hex digits at the start of the name. What follows them is
    // not compared.
    if (!bytes || name.size() < 64 || base::ToHex(base::Sha256::Of(*bytes)) != name.substr(0, 64)) {
      problems.push_back("a content file does not match its address: " + where);
    }
  }

  if (manifest) {
    const fs::path active = cache->ManifestFolder() /
                            package::PackageLayout::ManifestFileName(manifest->packageName, manifest->packageVersion);
    auto bytes = base::files::ReadAll(active);
    if (bytes) {
      auto parsed = package::PackageManifest::Parse(*bytes);
      // Both sides pass through Serialize, so the manifests are compared by content and not by the
      // raw bytes of the stored file.
      if (!parsed || (*parsed)->Serialize() != manifest->Serialize()) {
        problems.push_back("the stored manifest of the active version is not the one in force");
      }
    }
  }
  return problems;
}

}  // namespace hotlaunch::testing_support

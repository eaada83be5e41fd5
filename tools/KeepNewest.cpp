/*
 * Removes old versions of one package from an origin folder. Manifests are parsed first, and one
 * that fails ends the run before anything is deleted. The package's own versions are sorted newest
 * first and split into kept and removed, while the file names used by kept versions and by other
 * manifests are gathered in one set. Removed manifests leave the disk before the files they list,
 * and such a file goes only if the set does not hold its name.
 */
#include "tools/KeepNewest.h"

#include <algorithm>
#include <memory>
#include <set>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/package/forms/StoredManifest.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/manifest/PackageManifest.h>
#include <hotlaunch/platform/package/publication/PublicationRules.h>

namespace hotlaunch::tools {

namespace fs = std::filesystem;

namespace {

/// A manifest of the origin, with its version and file.
struct OriginManifest {
  std::string version;
  // Stays in memory after the file is deleted, because the second pass still reads the removed
  // version's file names from it.
  std::shared_ptr<const package::PackageManifest> manifest;
  fs::path file;
};

/// Every name a manifest makes the origin serve: its files in every stored form.
std::set<std::string> NamesOf(const package::PackageManifest& manifest) {
  std::set<std::string> names;
  for (const package::StoredFormCheck& form : package::FormsOf(manifest)) names.insert(form.name);
  return names;
}

}  // namespace

base::Status KeepNewest(const fs::path& origin, const std::string& packageName, const std::string& current, int keep,
                        UploadCounts& counts, std::vector<std::string>& removedNames) {
  std::vector<OriginManifest> ours;
  std::vector<std::shared_ptr<const package::PackageManifest>> others;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(origin, ec)) {
    if (entry.path().extension() != ".manifest") continue;
    auto bytes = package::ReadBoundedFile(entry.path(), package::MAX_PUBLISHED_MANIFEST_BYTES);
    auto parsed =
        bytes ? package::PackageManifest::Parse(*bytes) : package::PackageManifest::ParseResult(bytes.Failure());
    if (!parsed) {
      // Without its list nothing can be known to be unused: clean nothing.
      return std::move(parsed).Failure().Context("cannot read " + entry.path().string() + "; nothing was removed");
    }
    // A manifest whose file name does not fit its own package and version counts as foreign: it is
    // not removed, and its files stay protected.
    if ((*parsed)->packageName == packageName &&
        entry.path().filename() == package::PackageLayout::ManifestFileName(packageName, (*parsed)->packageVersion)) {
      ours.push_back({(*parsed)->packageVersion, *parsed, entry.path()});
    } else {
      others.push_back(*parsed);
    }
  }
  std::sort(ours.begin(), ours.end(), [](const OriginManifest& a, const OriginManifest& b) {
    return a.manifest->sequence != b.manifest->sequence ? a.manifest->sequence > b.manifest->sequence
                                                        : a.version > b.version;
  });
  std::set<std::string> named;
  auto name = [&named](const package::PackageManifest& manifest) { named.merge(NamesOf(manifest)); };
  for (const auto& manifest : others) name(*manifest);
  // Points into ours, which must not grow or be sorted again from here on.
  std::vector<const OriginManifest*> removed;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    // With sequences 9, 8 and 7, keep 1 and 7 current, 9 and 7 stay and only 8 goes. A keep of 0
    // leaves just the current version.
    if (static_cast<int>(i) < keep || ours[i].version == current) {
      name(*ours[i].manifest);
    } else {
      removed.push_back(&ours[i]);
    }
  }
  // Manifests first, so no client starts on a version whose files are going.
  for (const OriginManifest* gone : removed) {
    const std::string signature = package::PackageLayout::SignatureFileName(packageName, gone->version);
    if (fs::remove(origin / signature, ec)) removedNames.push_back(signature);
    const std::string stored = package::StoredManifestFileName(gone->file.filename().string());
    if (fs::remove(origin / stored, ec)) removedNames.push_back(stored);
    if (!fs::remove(gone->file, ec) && ec)
      return base::Error::FromSystem("cannot remove " + gone->file.string(), ec.value());
    removedNames.push_back(gone->file.filename().string());
    ++counts.removed;
  }
  // The manifests' removal has to reach the disk before their files go, or a crash could bring
  // back a manifest whose files are gone.
  if (auto synced = base::files::SyncDirectory(origin); !synced) return synced;
  for (const OriginManifest* gone : removed) {
    for (const std::string& form : NamesOf(*gone->manifest)) {
      if (named.contains(form)) continue;
      if (fs::remove(origin / form, ec)) {
        ++counts.removed;
        removedNames.push_back(form);
      }
      named.insert(form);  // once
    }
  }
  return base::files::SyncDirectory(origin);
}

}  // namespace hotlaunch::tools

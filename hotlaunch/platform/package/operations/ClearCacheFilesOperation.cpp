/*
 * Removes files from a package's cache, sparing a set of names built up first. Clearing everything
 * passes an empty set straight to the store. Clearing unused files starts from the active
 * manifest, then has the cache run a blocking job that looks up the last good version, and removes
 * files only after those names are added.
 */
#include <hotlaunch/platform/package/operations/ClearCacheFilesOperation.h>

#include <string>
#include <unordered_set>

#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>
#include <hotlaunch/platform/package/operations/CacheRetention.h>
#include <hotlaunch/platform/package/operations/PackageState.h>

namespace hotlaunch::package {

namespace fs = std::filesystem;

void ClearCacheFilesOperation::OnStart() {
  std::shared_ptr<PackageState> package = package_;
  if (package->initializeStatus != EOperationStatus::Succeed) {
    Fail("package " + package->name + " is not initialized");
    return;
  }
  // Without a cache there is nothing to remove, so this counts as success with a count of 0.
  if (!package->cache) {
    Succeed();
    return;
  }
  // Shared, because the lambdas below still fill and read the set after OnStart has returned.
  auto keep = std::make_shared<std::unordered_set<std::string>>();
  if (mode_ == EFileClearMode::ClearUnusedBundleFiles) {
    if (!package->activeManifest) {
      Fail("package " + package->name + " has no active manifest");
      return;
    }
    keep->reserve(package->activeManifest->files.size());
    for (const ManifestFile& file : package->activeManifest->files) keep->insert(file.fileName);
  }
  auto self = std::static_pointer_cast<ClearCacheFilesOperation>(shared_from_this());
  auto remove = [self, package, keep] {
    package->cache->RemoveAllExcept(keep, [self](std::size_t removed, const std::string& error) {
      self->removed_ = removed;
      if (!error.empty()) {
        self->Fail(error);
      } else {
        self->Succeed();
      }
    });
  };
  if (mode_ != EFileClearMode::ClearUnusedBundleFiles) {
    remove();
    return;
  }
  // The last version that worked keeps its files too, so that a launch can go back to it.
  auto retained = std::make_shared<RetainedFiles>();
  // The root and versions are copied here, so the job doesn't read package fields that may change
  // before it runs.
  const fs::path root = package->cache->Root();
  const std::string active = package->activeManifest->packageVersion;
  // Without a built-in manifest this stays empty and matches no version, since an empty last good
  // version has already returned before the comparison matters.
  const std::string builtin = package->builtinManifest ? package->builtinManifest->packageVersion : std::string();
  package->cache->RunSerial([retained, root, name = package->name, active,
                             builtin] { *retained = LastGoodFilesBlocking(root, name, active, builtin); },
                            [self, keep, retained, remove] {
                              if (!retained->error.empty()) {
                                self->Fail(retained->error);
                                return;
                              }
                              if (!retained->warning.empty()) engine::Log::Warning(retained->warning);
                              // The set must be complete before remove runs, or the last good
                              // version's files would be deleted.
                              keep->insert(retained->files.begin(), retained->files.end());
                              remove();
                            });
}

}  // namespace hotlaunch::package

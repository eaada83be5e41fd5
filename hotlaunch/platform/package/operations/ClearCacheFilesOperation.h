#pragma once

#include <cstddef>
#include <memory>

#include <hotlaunch/platform/package/operations/AsyncOperationBase.h>

namespace hotlaunch::package {

struct PackageState;

/// What the cache clean-up removes.
enum class EFileClearMode {
  /// Every cached content file.
  ClearAllBundleFiles,
  /// Cached content files that the active manifest does not list.
  ClearUnusedBundleFiles,
};

/// Removes cached files (see EFileClearMode).
class ClearCacheFilesOperation final : public AsyncOperationBase {
 public:
  ClearCacheFilesOperation(std::shared_ptr<PackageState> package, EFileClearMode mode)
      : package_(std::move(package)), mode_(mode) {}

  /// Files removed, once succeeded.
  std::size_t RemovedCount() const { return removed_; }

 protected:
  void OnStart() override;

 private:
  std::shared_ptr<PackageState> package_;
  EFileClearMode mode_;
  std::size_t removed_ = 0;
};

}  // namespace hotlaunch::package

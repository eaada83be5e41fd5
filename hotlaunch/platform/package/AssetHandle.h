#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <hotlaunch/platform/engine/Object.h>
#include <hotlaunch/platform/engine/Resources.h>
#include <hotlaunch/platform/package/operations/AsyncOperationBase.h>

namespace hotlaunch::package {

class ResourcePackage;

/// A load of an asset as a text asset (the raw bytes of its file). Await it with
/// tasks::WaitFor(*handle); then AssetObject() is the asset, or none when the load failed.
/// Release() gives the asset back: when the last handle of a location is released the asset is
/// destroyed, and handles to it become none.
class AssetHandle final : public AsyncOperationBase {
 public:
  AssetHandle(std::weak_ptr<ResourcePackage> package, std::string location)
      : package_(std::move(package)), location_(std::move(location)) {}

  const std::string& Location() const { return location_; }
  engine::Ref<engine::TextAsset> AssetObject() const { return released_ ? nullptr : asset_; }
  bool IsValid() const { return !released_ && Status() == EOperationStatus::Succeed; }
  /// Gives the asset back; calling it again, or on a failed load, does nothing.
  void Release();

 private:
  friend class ResourcePackage;
  void Complete(engine::Ref<engine::TextAsset> asset);

  std::weak_ptr<ResourcePackage> package_;
  std::string location_;
  engine::Ref<engine::TextAsset> asset_;
  bool holdsReference_ = false;
  bool released_ = false;
};

/// A load of a raw file's bytes. Await it with tasks::WaitFor(*handle).
class RawFileHandle final : public AsyncOperationBase {
 public:
  explicit RawFileHandle(std::string location) : location_(std::move(location)) {}

  const std::string& Location() const { return location_; }
  /// The file's bytes; empty when the load failed or after Release().
  std::string_view GetRawFileData() const { return bytes_; }
  const std::string& GetRawFileText() const { return bytes_; }
  void Release();

 private:
  friend class ResourcePackage;
  std::string location_;
  std::string bytes_;
};

}  // namespace hotlaunch::package

#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/package/operations/AsyncOperationBase.h>

namespace hotlaunch::package {

class ResourcePackage;

/// The resource manager: its packages and the long-running operations it ticks. All of it lives
/// with the current engine world and is dropped when that world shuts down (running operations
/// are aborted first), so the next world starts uninitialised.
class ResourceManager {
 public:
  /// Makes the manager ready in the current world. Calling it again does nothing.
  static void Initialize();
  static bool IsInitialized();

  /// The most main-thread time per frame that operations get together; the default is 30 ms.
  /// Operations left over when it is used up run first in the next frame.
  static void SetOperationSystemMaxTimeSlice(std::int64_t milliseconds);
  static std::int64_t OperationSystemMaxTimeSlice();

  /// Starts an operation: it becomes processing, OnStart runs now, OnUpdate once per frame while
  /// it runs. Starting an operation that is already running does nothing; one that has ended may
  /// be started again. Throws std::logic_error when the manager is not initialised.
  static void StartOperation(std::shared_ptr<AsyncOperationBase> operation);

  /// A new package registered under name. Throws std::invalid_argument for an unusable name or
  /// one already taken, std::logic_error when the manager is not initialised.
  static std::shared_ptr<ResourcePackage> CreatePackage(const std::string& name);
  /// The package of that name, or none.
  static std::shared_ptr<ResourcePackage> GetPackage(const std::string& name);
  static void SetDefaultPackage(std::shared_ptr<ResourcePackage> package);
  /// The default package, or none when none was set.
  static std::shared_ptr<ResourcePackage> GetDefaultPackage();

  /// Verification key (64 hex digits) of the publisher for packages created after this call.
  /// With a key, every manifest must carry a valid signature; without one, unsigned manifests are
  /// loaded and a warning is logged once per package. Throws std::invalid_argument for a key that
  /// is not 64 hex digits; an empty key clears it.
  static void SetPublisherKey(const std::string& publicKeyHex);
  static const std::string& PublisherKey();
  /// The publisher keys (64 hex digits each) the app trusts, for packages created after this call:
  /// a release signed by any of them is taken, and key rotation statements signed by one of them
  /// change the set. The first is PublisherKey(). Throws std::invalid_argument as SetPublisherKey.
  static void SetPublisherKeys(const std::vector<std::string>& publicKeysHex);
  static const std::vector<std::string>& PublisherKeys();

  /// Whether packages created after this call refuse a signed version record past its expiry (on
  /// by default). Off, a server that keeps serving an old record holds clients on its version for
  /// ever without a warning; it is for studios that cannot re-sign the record regularly.
  static void SetVersionRecordExpiryCheck(bool enabled);
  static bool VersionRecordExpiryCheck();

  /// Operations running now (for tools and tests).
  static std::size_t RunningOperationCount();
  /// Main-thread time the operations took in the last frame.
  static std::chrono::nanoseconds LastFrameOperationTime();
};

}  // namespace hotlaunch::package

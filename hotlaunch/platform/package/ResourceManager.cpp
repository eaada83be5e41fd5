/*
 * Keeps the packages, publisher keys and running operations of the current engine world in one
 * heap object, which the static ResourceManager calls reach through Current, Make or Require. Make
 * creates it and hooks it into the world's frames; Start queues an operation, and OnFrame updates
 * the queue within a time budget until each operation is done. Key and expiry settings are read
 * when a package is created. At world shutdown the object aborts what still runs, unhooks and
 * deletes itself; calls built on Require then throw until Initialize runs again.
 */
#include <hotlaunch/platform/package/ResourceManager.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/base/Text.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/package/ResourcePackage.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/operations/PackageState.h>
#include <hotlaunch/platform/package/trust/KeyRotation.h>

namespace hotlaunch::package {

/// The manager's state in one world: the running operations, ticked in the resources phase.
class OperationSystem final : public engine::FrameHook {
 public:
  explicit OperationSystem(engine::World& world) : world_(&world) { world.AddFrameHook(this); }

  void Start(std::shared_ptr<AsyncOperationBase> operation) {
    if (operation->started_ && !operation->IsDone()) return;
    operation->started_ = true;
    operation->error_.clear();
    operation->progress_ = 0;
    operation->status_ = EOperationStatus::Processing;
    // The operation is queued before OnStart, which may finish it at once; such an operation stays
    // in the list, and in RunningOperationCount, until the next resources phase removes it.
    running_.push_back(operation);
    operation->OnStart();
  }

  void OnFrame(engine::FramePhase phase) override {
    if (phase != engine::FramePhase::Resources) return;
    const auto begin = std::chrono::steady_clock::now();
    const auto slice = std::chrono::milliseconds(timeSlice_);
    // Round robin: the operation after the last one ticked goes first, so a busy frame does not
    // starve the operations at the end of the list.
    const std::size_t count = running_.size();
    std::size_t ticked = 0;
    for (; ticked < count; ++ticked) {
      if (running_.empty()) break;
      const std::size_t index = (cursor_ + ticked) % running_.size();
      std::shared_ptr<AsyncOperationBase> operation = running_[index];
      if (operation && !operation->IsDone()) operation->OnUpdate();
      // The budget is tested after an update, so a list with entries has at least one visited per
      // frame, and a single long update can overrun the slice. The increment before the break
      // counts the entry just visited, which the loop header would otherwise miss.
      if (std::chrono::steady_clock::now() - begin >= slice) {
        ++ticked;
        break;
      }
    }
    // With five operations, a cursor of 3 and three visits, entries 3, 4 and 0 had their turn and
    // the next frame starts at (3 + 3) % 5 = 1.
    cursor_ = running_.empty() ? 0 : (cursor_ + ticked) % running_.size();
    // Drop finished operations (keeping the order of the rest).
    const std::size_t before = running_.size();
    std::erase_if(running_, [](const auto& operation) { return !operation || operation->IsDone(); });
    if (running_.size() != before) cursor_ = 0;
    lastFrameTime_ = std::chrono::steady_clock::now() - begin;
  }

  void OnWorldShutdown() override {
    // The list is moved out first so that an Abort which reaches back into running_ does not
    // disturb this loop. Operations are aborted while the system still holds its packages, which
    // are let go afterwards.
    auto running = std::move(running_);
    running_.clear();
    for (auto& operation : running) {
      if (operation) operation->Abort();
    }
    running.clear();
    packages_.clear();
    defaultPackage_.reset();
    world_->RemoveFrameHook(this);
    // Clears the static pointer before the object goes, so Current cannot return a dead system. No
    // member may be touched after the delete.
    Forget(this);
    delete this;
  }

  static OperationSystem* Current() {
    if (!engine::World::HasCurrent()) return nullptr;
    // A system counts only for the world it was made in; in another world the manager reads as
    // uninitialised.
    if (g_system != nullptr && g_system->world_ == &engine::World::Current()) return g_system;
    return nullptr;
  }
  static OperationSystem& Make() {
    if (auto* system = Current()) return *system;
    g_system = new OperationSystem(engine::World::Current());
    return *g_system;
  }
  static OperationSystem& Require() {
    auto* system = Current();
    if (system == nullptr) throw std::logic_error("ResourceManager is not initialized");
    return *system;
  }

  std::int64_t timeSlice_ = 30;
  std::vector<std::shared_ptr<AsyncOperationBase>> running_;
  std::size_t cursor_ = 0;
  std::map<std::string, std::shared_ptr<ResourcePackage>> packages_;
  std::shared_ptr<ResourcePackage> defaultPackage_;
  std::string publisherKey_;
  std::vector<std::string> publisherKeys_;
  bool recordExpiryCheck_ = true;
  std::chrono::nanoseconds lastFrameTime_{0};

 private:
  static void Forget(OperationSystem* system) {
    // Compared first, so that the shutdown of an older world's system does not clear the pointer
    // to a newer one.
    if (g_system == system) g_system = nullptr;
  }
  static inline OperationSystem* g_system = nullptr;
  engine::World* world_;
};

void ResourceManager::Initialize() { OperationSystem::Make(); }

bool ResourceManager::IsInitialized() { return OperationSystem::Current() != nullptr; }

void ResourceManager::SetOperationSystemMaxTimeSlice(std::int64_t milliseconds) {
  // Zero and negative values become 1 ms.
  OperationSystem::Require().timeSlice_ = std::max<std::int64_t>(1, milliseconds);
}

std::int64_t ResourceManager::OperationSystemMaxTimeSlice() { return OperationSystem::Require().timeSlice_; }

void ResourceManager::StartOperation(std::shared_ptr<AsyncOperationBase> operation) {
  if (!operation) throw std::invalid_argument("operation is null");
  OperationSystem::Require().Start(std::move(operation));
}

std::shared_ptr<ResourcePackage> ResourceManager::CreatePackage(const std::string& name) {
  auto& system = OperationSystem::Require();
  if (auto checked = CheckPackageName(name); !checked) throw std::invalid_argument(checked.ErrorText());
  if (system.packages_.count(name) != 0) throw std::invalid_argument("package " + name + " already exists");
  auto package =
      std::shared_ptr<ResourcePackage>(new ResourcePackage(name, system.publisherKey_, system.recordExpiryCheck_));
  // The constructor takes only the first key; when keys are configured, the full set replaces what
  // the state was given there.
  if (!system.publisherKeys_.empty()) package->state_->keys = PublisherKeySet(system.publisherKeys_);
  system.packages_.emplace(name, package);
  return package;
}

std::shared_ptr<ResourcePackage> ResourceManager::GetPackage(const std::string& name) {
  auto* system = OperationSystem::Current();
  if (system == nullptr) return nullptr;
  auto it = system->packages_.find(name);
  return it == system->packages_.end() ? nullptr : it->second;
}

void ResourceManager::SetDefaultPackage(std::shared_ptr<ResourcePackage> package) {
  OperationSystem::Require().defaultPackage_ = std::move(package);
}

std::shared_ptr<ResourcePackage> ResourceManager::GetDefaultPackage() {
  auto* system = OperationSystem::Current();
  return system == nullptr ? nullptr : system->defaultPackage_;
}

void ResourceManager::SetPublisherKey(const std::string& publicKeyHex) {
  std::vector<std::string> keys;
  if (!base::Trim(publicKeyHex).empty()) keys.push_back(publicKeyHex);
  SetPublisherKeys(keys);
}

void ResourceManager::SetPublisherKeys(const std::vector<std::string>& publicKeysHex) {
  auto& system = OperationSystem::Require();
  std::vector<std::string> keys;
  for (const std::string& text : publicKeysHex) {
    // All keys are normalised into a local list before anything is stored, so one bad key throws
    // and leaves the previous set in force.
    auto key = NormalizePublicKey(text);
    if (!key) throw std::invalid_argument("publisher key must be 64 hex digits");
    keys.push_back(std::move(*key));
  }
  system.publisherKeys_ = std::move(keys);
  system.publisherKey_ = system.publisherKeys_.empty() ? std::string() : system.publisherKeys_.front();
}

const std::vector<std::string>& ResourceManager::PublisherKeys() {
  // The getter returns a reference, so the answer without a system must be an object that outlives
  // the call.
  static const std::vector<std::string> none;
  auto* system = OperationSystem::Current();
  return system == nullptr ? none : system->publisherKeys_;
}

void ResourceManager::SetVersionRecordExpiryCheck(bool enabled) {
  OperationSystem::Require().recordExpiryCheck_ = enabled;
}

bool ResourceManager::VersionRecordExpiryCheck() {
  auto* system = OperationSystem::Current();
  return system == nullptr || system->recordExpiryCheck_;
}

const std::string& ResourceManager::PublisherKey() {
  static const std::string none;
  auto* system = OperationSystem::Current();
  return system == nullptr ? none : system->publisherKey_;
}

std::size_t ResourceManager::RunningOperationCount() {
  auto* system = OperationSystem::Current();
  return system == nullptr ? 0 : system->running_.size();
}

std::chrono::nanoseconds ResourceManager::LastFrameOperationTime() {
  auto* system = OperationSystem::Current();
  return system == nullptr ? std::chrono::nanoseconds(0) : system->lastFrameTime_;
}

}  // namespace hotlaunch::package

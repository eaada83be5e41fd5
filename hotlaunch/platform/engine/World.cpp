#include <hotlaunch/platform/engine/World.h>

#include <algorithm>
#include <cassert>
#include <stdexcept>

#include <hotlaunch/platform/base/Directory.h>
#include <hotlaunch/platform/base/TypeName.h>
#include <hotlaunch/platform/engine/Contained.h>
#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/Services.h>
#include <hotlaunch/platform/engine/Transform.h>

namespace hotlaunch::engine {

namespace {
World* g_current = nullptr;
std::uint32_t g_worldSerial = 0;
}  // namespace

World::World() : previous_(g_current), serial_(++g_worldSerial) {
  g_current = this;
  detail::ResetServices();
}

World::~World() {
  shuttingDown_ = true;
  while (!roots_.empty()) Destroy(roots_.back());
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].object != nullptr && IsAlive({static_cast<std::uint32_t>(i), slots_[i].generation, serial_})) {
      Destroy(slots_[i].object);
    }
  }
  auto hooks = hooks_;
  for (FrameHook* hook : hooks) hook->OnWorldShutdown();
  queue_.Clear();
  ReleaseDestroyed();
  g_current = previous_;
}

World& World::Current() {
  assert(g_current != nullptr && "no engine world exists");
  return *g_current;
}

bool World::HasCurrent() { return g_current != nullptr; }

void World::Step(float unscaledDeltaTime) {
  time_.unscaledDeltaTime = unscaledDeltaTime;
  time_.deltaTime = unscaledDeltaTime * time_.timeScale;
  time_.frameCount += 1;
  time_.time += time_.deltaTime;
  time_.unscaledTime += unscaledDeltaTime;

  queue_.Drain();
  // Links planted in the sandbox that any thread removed since the last frame: logged here, on
  // the main thread, whichever thread met them.
  for (const std::string& line : base::files::TakePlantedLinkReports()) Log::Warning(line);

  inUpdatePhase_ = true;
  RunStarts();
  RunUpdates();
  inUpdatePhase_ = false;
  RunHooks(FramePhase::Update);
  RunHooks(FramePhase::Resources);
  RunHooks(FramePhase::Late);
  ReleaseDestroyed();
}

void World::AddFrameHook(FrameHook* hook) {
  if (std::find(hooks_.begin(), hooks_.end(), hook) == hooks_.end()) hooks_.push_back(hook);
}

void World::RemoveFrameHook(FrameHook* hook) { std::erase(hooks_, hook); }

void World::RunHooks(FramePhase phase) {
  // By index: a hook may add or remove hooks while it runs.
  for (std::size_t i = 0; i < hooks_.size(); ++i) hooks_[i]->OnFrame(phase);
}

ObjectId World::Register(Object* object) {
  ++liveObjects_;
  if (!freeSlots_.empty()) {
    std::uint32_t index = freeSlots_.back();
    freeSlots_.pop_back();
    slots_[index].object = object;
    return {index, slots_[index].generation, serial_};
  }
  slots_.push_back({object, 1});
  return {static_cast<std::uint32_t>(slots_.size() - 1), 1, serial_};
}

void World::MarkDestroyed(Object* object) {
  Slot& slot = slots_[object->id_.index];
  assert(slot.object == object && slot.generation == object->id_.generation);
  ++slot.generation;
  --liveObjects_;
  pendingRelease_.push_back(object);
  if (dynamic_cast<Component*>(object) != nullptr) tickingHasDead_ = true;
}

void World::ReleaseDestroyed() {
  if (pendingRelease_.empty()) return;
  if (tickingHasDead_) {
    std::erase_if(ticking_, [](const Component* c) { return c->dead_; });
    std::erase_if(pendingStart_, [](const Component* c) { return c->dead_; });
    tickingHasDead_ = false;
  }
  // Deleting may run destructors that destroy further objects; those wait for the next release.
  releasing_.swap(pendingRelease_);
  for (Object* object : releasing_) {
    std::uint32_t index = object->id_.index;
    slots_[index].object = nullptr;
    freeSlots_.push_back(index);
    delete object;
  }
  releasing_.clear();
}

void World::AddRoot(GameObject* root) { roots_.push_back(root); }

void World::RemoveRoot(GameObject* root) {
  auto it = std::find(roots_.begin(), roots_.end(), root);
  if (it != roots_.end()) roots_.erase(it);
}

void World::AddTicking(Component* component) { ticking_.push_back(component); }

void World::QueueStart(Component* component) {
  if (component->startQueued_ || component->started_) return;
  component->startQueued_ = true;
  pendingStart_.push_back(component);
}

void World::RunStarts() {
  if (pendingStart_.empty()) return;
  starting_.swap(pendingStart_);
  for (Component* component : starting_) {
    component->startQueued_ = false;
    if (component->dead_ || component->started_ || !component->enabledCalled_) continue;
    component->started_ = true;
    RunContained("Start", [component] { component->Start(); });
  }
  starting_.clear();
}

void World::RunUpdates() {
  // Components added during this phase wait for the next frame; destroyed ones stay in the list,
  // marked dead, until the late phase.
  const std::size_t count = ticking_.size();
  for (std::size_t i = 0; i < count; ++i) {
    Component* component = ticking_[i];
    if (!component->CanTick()) continue;
    // Like any engine, a failing component is logged and the frame goes on.
    RunContained("Update", [component] { component->Update(); });
  }
}

template <class Notify>
void World::NotifyComponents(Notify notify) {
  const std::size_t count = ticking_.size();
  for (std::size_t i = 0; i < count; ++i) {
    Component* component = ticking_[i];
    if (!component->dead_ && component->awoken_ && component->gameObject_->activeInHierarchy_) {
      notify(component);
    }
  }
}

void World::NotifyApplicationPause(bool paused) {
  NotifyComponents(
      [paused](Component* c) { RunContained("OnApplicationPause", [&] { c->OnApplicationPause(paused); }); });
}

void World::NotifyApplicationFocus(bool hasFocus) {
  NotifyComponents(
      [hasFocus](Component* c) { RunContained("OnApplicationFocus", [&] { c->OnApplicationFocus(hasFocus); }); });
}

void World::NotifyApplicationQuit() {
  NotifyComponents([](Component* c) { RunContained("OnApplicationQuit", [c] { c->OnApplicationQuit(); }); });
}

// --- Object ---

Object::Object() : id_(World::Current().Register(this)) {}
Object::Object(const Object&) : id_(World::Current().Register(this)) {}
Object::~Object() = default;

bool Object::IsAlive() const { return detail::IsAlive(id_); }

bool detail::IsAlive(ObjectId id) { return g_current != nullptr && g_current->IsAlive(id); }

void detail::ThrowNoObject(const std::type_info& type) {
  throw std::logic_error("use of an empty or destroyed handle to " + base::TypeName(type));
}

void Destroy(Object* object) {
  if (object == nullptr || !object->IsAlive()) return;
  object->OnDestroyRequested();
  if (object->IsAlive()) World::Current().MarkDestroyed(object);
}

}  // namespace hotlaunch::engine

#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <hotlaunch/platform/engine/MainThreadQueue.h>
#include <hotlaunch/platform/engine/Object.h>

namespace hotlaunch::engine {

class Component;
class GameObject;

/// The phases of a frame that other layers hook into, in frame order.
enum class FramePhase {
  /// After the per-frame calls of components: task continuations.
  Update,
  /// The resource manager's long-running operations.
  Resources,
  /// Deferred work, before destroyed objects are released.
  Late,
};

/// Work that another layer runs at a fixed phase of every frame.
class FrameHook {
 public:
  virtual ~FrameHook() = default;
  virtual void OnFrame(FramePhase phase) = 0;
  /// Called once when the world shuts down, after every object was destroyed.
  virtual void OnWorldShutdown() {}
};

/// Time of the current frame. Scaled and unscaled clocks are kept apart on purpose.
struct FrameTime {
  float deltaTime = 0;          // unscaled delta × time scale
  float unscaledDeltaTime = 0;  // wall or simulated delta
  float timeScale = 1;
  std::int64_t frameCount = 0;
  double time = 0;          // sum of scaled deltas
  double unscaledTime = 0;  // sum of unscaled deltas
};

/// Owns every engine object and runs the frame loop. Exactly one world is current at a time; it is
/// made by the host (or by a test) and becomes current on construction.
class World {
 public:
  World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;
  /// Shuts down: destroys every object, then lets the hooks drop what they hold.
  ~World();

  static World& Current();
  static bool HasCurrent();

  /// Makes a new object of type T owned by this world.
  template <class T, class... Args>
  static T* New(Args&&... args) {
    return new T(std::forward<Args>(args)...);
  }

  /// Runs one frame: time, main-thread queue, update phase, resources, late phase.
  void Step(float unscaledDeltaTime);
  /// Runs frames with a fixed step until the condition holds or maxFrames ran; returns the frames run.
  template <class Condition>
  std::int64_t StepUntil(Condition done, float fixedStep, std::int64_t maxFrames) {
    std::int64_t frames = 0;
    while (frames < maxFrames && !done()) {
      Step(fixedStep);
      ++frames;
    }
    return frames;
  }

  const FrameTime& Time() const { return time_; }
  void SetTimeScale(float scale) { time_.timeScale = scale; }

  MainThreadQueue& Queue() { return queue_; }

  /// Hooks run in the order they were added within their phase. The world does not own them.
  void AddFrameHook(FrameHook* hook);
  void RemoveFrameHook(FrameHook* hook);

  /// Root scene objects in creation order.
  const std::vector<GameObject*>& Roots() const { return roots_; }
  /// Every live object count (scene objects, components, assets).
  std::size_t LiveObjectCount() const { return liveObjects_; }

  /// Delivers an application notification to every component of every active scene object.
  void NotifyApplicationPause(bool paused);
  void NotifyApplicationFocus(bool hasFocus);
  void NotifyApplicationQuit();

  /// Whether this world is inside the per-frame calls of the update phase.
  bool InUpdatePhase() const { return inUpdatePhase_; }

 private:
  friend class Object;
  friend class Component;
  friend class GameObject;
  friend class Transform;
  friend class ObjectBuilder;
  friend bool detail::IsAlive(ObjectId);
  friend void Destroy(Object*);

  struct Slot {
    Object* object = nullptr;
    std::uint32_t generation = 1;
  };

  ObjectId Register(Object* object);
  void MarkDestroyed(Object* object);
  bool IsAlive(ObjectId id) const {
    return id.world == serial_ && id.index < slots_.size() && slots_[id.index].generation == id.generation &&
           slots_[id.index].object != nullptr;
  }

  void AddRoot(GameObject* root);
  void RemoveRoot(GameObject* root);
  void AddTicking(Component* component);
  void QueueStart(Component* component);
  void RunStarts();
  void RunUpdates();
  void ReleaseDestroyed();
  void RunHooks(FramePhase phase);
  template <class Notify>
  void NotifyComponents(Notify notify);

  std::vector<Slot> slots_;
  std::vector<std::uint32_t> freeSlots_;
  std::vector<Object*> pendingRelease_;
  std::vector<Object*> releasing_;
  std::size_t liveObjects_ = 0;

  std::vector<GameObject*> roots_;
  std::vector<Component*> ticking_;  // creation order; dead entries are compacted in the late phase
  bool tickingHasDead_ = false;
  std::vector<Component*> pendingStart_;
  std::vector<Component*> starting_;

  std::vector<FrameHook*> hooks_;
  MainThreadQueue queue_;
  FrameTime time_;
  bool inUpdatePhase_ = false;
  bool shuttingDown_ = false;
  World* previous_ = nullptr;
  std::uint32_t serial_;
};

}  // namespace hotlaunch::engine

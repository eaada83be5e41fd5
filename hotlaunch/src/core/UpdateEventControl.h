#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include <hotlaunch/platform/engine/Component.h>
#include <hotlaunch/platform/engine/Delegate.h>

namespace hotlaunch {

/// A per-frame hub for code that is not a component: every frame it calls its listeners in the
/// order they were added. Listeners may be added and removed from any thread; a frame's call
/// works on the list as it stood when the call began, and changes take effect from the next
/// frame. Adding costs the same whatever the number of listeners. A listener that throws is
/// logged ("Exception in Update: ...") and the others still run that frame.
class UpdateEventControl : public engine::Component {
 public:
  using Listener = engine::Delegate<void()>;

  /// The most recently created hub, or none.
  static engine::Ref<UpdateEventControl> Instance();

  UpdateEventControl() = default;
  /// A copy starts without listeners: they are run-time state, not part of a clone.
  UpdateEventControl(const UpdateEventControl& other) : engine::Component(other) {}
  UpdateEventControl& operator=(const UpdateEventControl&) = delete;

  /// Appends a listener; one added twice is called twice per frame. An empty one is ignored.
  void AddUpdateListener(Listener func);
  /// Removes the last occurrence of an equal listener (same target, same function), if any.
  void RemoveUpdateListener(const Listener& func);

  std::size_t ListenerCount() const;

 protected:
  void Awake() override;
  void Update() override;

 private:
  using List = std::vector<Listener>;

  mutable std::mutex mutex_;
  /// The listeners as changed; copied into the frame's list only in a frame after a change.
  List listeners_;
  bool changed_ = false;
  std::shared_ptr<const List> frameList_;
};

}  // namespace hotlaunch

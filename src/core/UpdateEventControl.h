#pragma once

#include <hotlaunch/engine/Component.h>
#include <hotlaunch/engine/ListenerList.h>

namespace hotlaunch {

/// A per-frame hub for code that is not a component: every frame it calls its listeners in the
/// order they were added. Listeners may be added and removed from any thread; the list is
/// replaced as a whole, so a frame's call works on the list as it stood when the call began.
class UpdateEventControl : public engine::Component {
 public:
  using Listener = engine::Delegate<void()>;


  /// The most recently created hub, or none.
  static engine::Ref<UpdateEventControl> Instance();

  /// Appends a listener; one added twice is called twice per frame.
  void AddUpdateListener(Listener func);
  /// Removes the last occurrence of an equal listener (same target, same function), if any.
  void RemoveUpdateListener(const Listener& func);

  std::size_t ListenerCount() const;

 protected:
  void Awake() override;
  void Update() override;

 private:
  engine::ListenerList<> updateEvent;
};

}  // namespace hotlaunch

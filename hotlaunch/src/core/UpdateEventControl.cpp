#include <hotlaunch/src/core/UpdateEventControl.h>

#include <hotlaunch/platform/engine/ComponentRegistry.h>
#include <hotlaunch/platform/engine/Contained.h>

namespace hotlaunch {

namespace {
engine::Ref<UpdateEventControl> g_instance;
}

engine::Ref<UpdateEventControl> UpdateEventControl::Instance() { return g_instance; }

void UpdateEventControl::Awake() { g_instance = this; }

void UpdateEventControl::AddUpdateListener(Listener func) {
  if (!func) return;
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(func));
  changed_ = true;
}

void UpdateEventControl::RemoveUpdateListener(const Listener& func) {
  std::lock_guard lock(mutex_);
  for (auto it = listeners_.rbegin(); it != listeners_.rend(); ++it) {
    if (*it == func) {
      listeners_.erase(std::next(it).base());
      changed_ = true;
      return;
    }
  }
}

std::size_t UpdateEventControl::ListenerCount() const {
  std::lock_guard lock(mutex_);
  return listeners_.size();
}

void UpdateEventControl::Update() {
  std::shared_ptr<const List> listeners;
  {
    std::lock_guard lock(mutex_);
    if (changed_) {
      frameList_ = std::make_shared<const List>(listeners_);
      changed_ = false;
    }
    listeners = frameList_;
  }
  if (!listeners) return;
  // The snapshot keeps the list alive while listeners run, even when one of them changes it.
  for (const Listener& listener : *listeners) engine::RunContained("Update", listener);
}

}  // namespace hotlaunch

using hotlaunch::UpdateEventControl;
HOTLAUNCH_REGISTER_COMPONENT(UpdateEventControl)

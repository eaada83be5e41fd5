/*
 * Passes the engine's per-frame Update on to a listener list and keeps one file-wide reference to
 * the hub.
 */
#include <hotlaunch/core/UpdateEventControl.h>

#include <hotlaunch/engine/ComponentRegistry.h>

namespace hotlaunch {

namespace {
engine::Ref<UpdateEventControl> g_instance;
}

engine::Ref<UpdateEventControl> UpdateEventControl::Instance() { return g_instance; }

// The latest Awake wins; an earlier hub still alive keeps its own listeners and calls them from
// its own Update.
void UpdateEventControl::Awake() { g_instance = this; }

void UpdateEventControl::AddUpdateListener(Listener func) { updateEvent.Add(std::move(func)); }

void UpdateEventControl::RemoveUpdateListener(const Listener& func) { updateEvent.Remove(func); }

std::size_t UpdateEventControl::ListenerCount() const { return updateEvent.Count(); }

void UpdateEventControl::Update() { updateEvent.Invoke(); }

}  // namespace hotlaunch

using hotlaunch::UpdateEventControl;
HOTLAUNCH_REGISTER_COMPONENT(UpdateEventControl)

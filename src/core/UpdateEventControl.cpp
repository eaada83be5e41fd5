#include "src/core/UpdateEventControl.h"

#include "platform/engine/ComponentRegistry.h"

namespace hotlaunch {

namespace {
engine::Ref<UpdateEventControl> g_instance;
}

engine::Ref<UpdateEventControl> UpdateEventControl::Instance() { return g_instance; }

void UpdateEventControl::Awake() { g_instance = this; }

template <class Change>
void UpdateEventControl::Replace(Change change) {
  std::shared_ptr<const List> current = updateEvent.load();
  while (true) {
    auto next = std::make_shared<List>(current ? *current : List{});
    if (!change(*next)) return;
    if (updateEvent.compare_exchange_weak(current, std::shared_ptr<const List>(std::move(next)))) return;
  }
}

void UpdateEventControl::AddUpdateListener(Listener func) {
  Replace([&func](List& list) {
    list.push_back(func);
    return true;
  });
}

void UpdateEventControl::RemoveUpdateListener(const Listener& func) {
  Replace([&func](List& list) {
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      if (*it == func) {
        list.erase(std::next(it).base());
        return true;
      }
    }
    return false;
  });
}

std::size_t UpdateEventControl::ListenerCount() const {
  auto list = updateEvent.load();
  return list ? list->size() : 0;
}

void UpdateEventControl::Update() {
  // The snapshot keeps the list alive while listeners run, even if one of them replaces it.
  const std::shared_ptr<const List> listeners = updateEvent.load();
  if (!listeners) return;
  for (const Listener& listener : *listeners) listener();
}

}  // namespace hotlaunch

using hotlaunch::UpdateEventControl;
HOTLAUNCH_REGISTER_COMPONENT(UpdateEventControl)

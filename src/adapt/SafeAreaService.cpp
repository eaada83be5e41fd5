/*
 * Tracks the screen's safe area and tells listeners when it changes. Tick compares the current
 * rectangle with the last one and calls Recalculate on a difference, which stores the new values
 * and then runs the listeners. The listener list is an immutable snapshot behind an atomic
 * pointer: adding or removing publishes a changed copy.
 */
#include "src/adapt/SafeAreaService.h"

#include "platform/engine/Screen.h"

namespace hotlaunch {

// A failed exchange reloads current and runs change again on a fresh copy, so change must be
// repeatable; returning false publishes nothing.
template <class Change>
void SafeAreaService::Replace(Change change) {
  std::shared_ptr<const List> current = OnSafeAreaChanged.load();
  while (true) {
    auto next = std::make_shared<List>(current ? *current : List{});
    if (!change(*next)) return;
    if (OnSafeAreaChanged.compare_exchange_weak(current, std::shared_ptr<const List>(std::move(next)))) return;
  }
}

void SafeAreaService::AddOnSafeAreaChanged(Listener listener) {
  Replace([&listener](List& list) {
    list.push_back(listener);
    return true;
  });
}

void SafeAreaService::RemoveOnSafeAreaChanged(const Listener& listener) {
  Replace([&listener](List& list) {
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      if (*it == listener) {
        // The base of a reverse iterator lies one past its element, so it is advanced first. The
        // last equal listener goes.
        list.erase(std::next(it).base());
        return true;
      }
    }
    return false;
  });
}

std::size_t SafeAreaService::ListenerCount() const {
  auto list = OnSafeAreaChanged.load();
  return list ? list->size() : 0;
}

void SafeAreaService::Tick() {
  const engine::Rect s = engine::Screen::SafeArea();
  // Exact comparison on purpose: any change of any component counts.
  if (s.x != lastSafeArea.x || s.y != lastSafeArea.y || s.width != lastSafeArea.width ||
      s.height != lastSafeArea.height) {
    Recalculate();
  }
}

void SafeAreaService::Recalculate() {
  const engine::Rect s = engine::Screen::SafeArea();
  safeArea = s;
  lastSafeArea = s;
  const auto width = static_cast<float>(engine::Screen::Width());
  const auto height = static_cast<float>(engine::Screen::Height());
  // With width 1000, x 50 and safe width 900, the third value is 50.
  insets = {s.x, s.y, width - (s.x + s.width), height - (s.y + s.height)};
  // The snapshot keeps the list alive while listeners run, even if one of them replaces it.
  const std::shared_ptr<const List> listeners = OnSafeAreaChanged.load();
  if (!listeners) return;
  for (const Listener& listener : *listeners) listener();
}

}  // namespace hotlaunch

/*
 * Caches the safe area and its insets, and notifies listeners when Tick sees that the area has
 * changed.
 */
#include <hotlaunch/src/screen/SafeAreaService.h>

#include <hotlaunch/platform/engine/Screen.h>

namespace hotlaunch {

void SafeAreaService::AddOnSafeAreaChanged(Listener listener) { OnSafeAreaChanged.Add(std::move(listener)); }

void SafeAreaService::RemoveOnSafeAreaChanged(const Listener& listener) { OnSafeAreaChanged.Remove(listener); }

std::size_t SafeAreaService::ListenerCount() const { return OnSafeAreaChanged.Count(); }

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
  // Recorded before the listeners run, so the next Tick compares with the area handled here.
  lastSafeArea = s;
  const auto width = static_cast<float>(engine::Screen::Width());
  const auto height = static_cast<float>(engine::Screen::Height());
  // On a 1080 × 2340 screen, the area (0, 100, 1080, 2100) gives left 0, bottom 100, right 0, top
  // 140.
  insets = {s.x, s.y, width - (s.x + s.width), height - (s.y + s.height)};
  OnSafeAreaChanged.Invoke();
}

}  // namespace hotlaunch

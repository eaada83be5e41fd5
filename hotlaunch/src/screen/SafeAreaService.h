#pragma once

#include <cstddef>

#include <hotlaunch/platform/engine/ListenerList.h>
#include <hotlaunch/src/screen/ISafeAreaService.h>

namespace hotlaunch {

/// Follows the engine's screen safe area: Tick compares it with the one last read and
/// recalculates only on a change. The listener list is replaced as a whole by compare-and-swap
/// when a listener is added or removed; a notification works on the list as it stood when it
/// began.
class SafeAreaService final : public ISafeAreaService {
 public:
  engine::Rect SafeArea() const override { return safeArea; }
  engine::Rect Insets() const override { return insets; }
  float Top() const override { return insets.height; }
  float Bottom() const override { return insets.y; }
  float Left() const override { return insets.x; }
  float Right() const override { return insets.width; }

  void AddOnSafeAreaChanged(Listener listener) override;
  void RemoveOnSafeAreaChanged(const Listener& listener) override;
  std::size_t ListenerCount() const;

  /// The per-frame check: one read of the safe area and four float comparisons; allocates nothing.
  void Tick();
  /// Reads the safe area and the screen size, updates SafeArea and Insets, then notifies every
  /// listener once, in the order of subscription.
  void Recalculate();

 private:
  engine::Rect safeArea;
  engine::Rect insets;
  engine::ListenerList<> OnSafeAreaChanged;
  engine::Rect lastSafeArea;
};

}  // namespace hotlaunch

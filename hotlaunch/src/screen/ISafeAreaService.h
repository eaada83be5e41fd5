#pragma once

#include <hotlaunch/platform/engine/Delegate.h>
#include <hotlaunch/platform/engine/Math.h>

namespace hotlaunch {

/// The screen's safe area and its four insets, for the game logic and the UI. Rectangles are in
/// screen pixels from the lower-left corner.
class ISafeAreaService {
 public:
  using Listener = engine::Delegate<void()>;

  virtual ~ISafeAreaService() = default;

  virtual engine::Rect SafeArea() const = 0;
  /// The insets packed into a rect: x left, y bottom, width right, height top. Not a rectangle on
  /// the screen.
  virtual engine::Rect Insets() const = 0;
  /// Screen height minus the top edge of the safe area.
  virtual float Top() const = 0;
  /// Bottom edge of the safe area.
  virtual float Bottom() const = 0;
  /// Left edge of the safe area.
  virtual float Left() const = 0;
  /// Screen width minus the right edge of the safe area.
  virtual float Right() const = 0;

  /// Subscribes to OnSafeAreaChanged, raised after SafeArea and Insets were updated. The same
  /// listener added twice is called twice.
  virtual void AddOnSafeAreaChanged(Listener listener) = 0;
  /// Removes the most recent subscription of an equal listener (same object, same operation).
  virtual void RemoveOnSafeAreaChanged(const Listener& listener) = 0;
};

}  // namespace hotlaunch

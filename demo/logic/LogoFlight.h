#pragma once

#include <hotlaunch/engine/Component.h>
#include <hotlaunch/engine/Math.h>
#include <hotlaunch/engine/Object.h>

namespace demo {

/// The point of a cubic Bezier curve at t in [0, 1].
hotlaunch::engine::Vector2 CubicBezier(hotlaunch::engine::Vector2 p0, hotlaunch::engine::Vector2 p1,
                                       hotlaunch::engine::Vector2 p2, hotlaunch::engine::Vector2 p3, float t);

/// The game's own scene: the logo flies a Bezier curve across the screen, turning once, in the
/// given scaled seconds, then flies it back, and so on while the game runs. World units are the
/// screen's pixels from its centre.
class LogoFlight : public hotlaunch::engine::Component {
 public:
  /// Makes the logo (a turning square with the product's name beside it) and its flight.
  static hotlaunch::engine::Ref<LogoFlight> Launch(float seconds);

  /// Where the logo is on its curve, from 0 at its start to 1 at its end.
  float Progress() const;

  void Update() override;

 private:
  void Place();

  float duration_ = 1;
  float elapsed_ = 0;
  hotlaunch::engine::Vector2 points_[4];
};

}  // namespace demo

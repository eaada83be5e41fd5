#pragma once

#include <hotlaunch/platform/engine/Component.h>
#include <hotlaunch/platform/engine/Math.h>
#include <hotlaunch/platform/engine/Object.h>

namespace demo {

/// The game's own scene: the logo flies a Bezier curve across the screen (the library's Bezier
/// tween), then flies it back, and so on while the game runs, its square turning as it goes.
/// World units are the screen's pixels from its centre.
class LogoFlight : public hotlaunch::engine::Component {
 public:
  /// Makes the game's camera and the logo (a square with the product's name under it) and starts
  /// the logo's flight, one way in the given scaled seconds.
  static hotlaunch::engine::Ref<LogoFlight> Launch(float seconds);

  /// Flights begun, there or back.
  int Flights() const { return flights_; }

  void Update() override;

 private:
  /// Flies from one end of the curve to the other, and on completion back again.
  void Fly();

  float seconds_ = 1;
  int flights_ = 0;
  hotlaunch::engine::Vector3 ends_[2];
  hotlaunch::engine::Vector3 control_;
};

}  // namespace demo

#pragma once

#include <array>
#include <functional>

#include <hotlaunch/platform/engine/Math.h>
#include <hotlaunch/platform/engine/Transform.h>
#include <hotlaunch/platform/tween/Tween.h>

namespace hotlaunch {

/// Tweens along curves for the game logic.
class TweenExtensions {
 public:
  /// Moves transform along the quadratic Bezier curve (start, ctrl, end), sampled into ten points
  /// at t = 0.1 … 1.0 and run as a straight-segment path of its world position with a quadratic
  /// ease-in, after delay seconds, for time seconds; callback (may be empty) runs once when the
  /// tween completes. Every running tween of transform is killed first, without completing. The
  /// path starts from where the transform is when the tween starts; start only shapes the curve.
  /// Returns the tween, or none when transform is null.
  static tween::TweenHandle DOBezier(engine::Transform* transform, engine::Vector3 start, engine::Vector3 ctrl,
                                     engine::Vector3 end, float time, float delay, std::function<void()> callback);

  /// Points on the curve per sampled path; the last is exactly end.
  static constexpr int PATH_POINT_COUNT = 10;

 private:
  static std::array<engine::Vector3, PATH_POINT_COUNT> CalcBezierPath(engine::Vector3 start, engine::Vector3 ctrl,
                                                                      engine::Vector3 end);
  /// B(t) = (1 − t)² start + 2t(1 − t) ctrl + t² end, in 32-bit floats.
  static engine::Vector3 DoBezierFormula(engine::Vector3 start, engine::Vector3 ctrl, engine::Vector3 end, float t);
};

}  // namespace hotlaunch

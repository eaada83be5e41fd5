/*
 * Moves a transform along a quadratic Bezier curve by handing the tween library ten points of it
 * as a path. DOBezier stops the transform's running tweens, samples the curve through
 * CalcBezierPath, which calls DoBezierFormula once per point, and then sets delay, ease and
 * completion on the new tween.
 */
#include <hotlaunch/src/gameplay/TweenExtensions.h>

#include <memory>
#include <vector>

namespace hotlaunch {

namespace {
/// Holds the completion callback of one DOBezier call until its tween ends.
struct BezierClosure {
  std::function<void()> callback;
};
}  // namespace

engine::Vector3 TweenExtensions::DoBezierFormula(engine::Vector3 start, engine::Vector3 ctrl, engine::Vector3 end,
                                                 float t) {
  const float u = 1 - t;
  const float a = u * u;
  // The three weights add up to 1: at t = 0.5 they are 0.25, 0.5 and 0.25, and at t = 1 only end
  // is left.
  const float b = (t + t) * u;
  const float c = t * t;
  return {(a * start.x + b * ctrl.x) + c * end.x, (a * start.y + b * ctrl.y) + c * end.y,
          (a * start.z + b * ctrl.z) + c * end.z};
}

std::array<engine::Vector3, TweenExtensions::PATH_POINT_COUNT> TweenExtensions::CalcBezierPath(engine::Vector3 start,
                                                                                               engine::Vector3 ctrl,
                                                                                               engine::Vector3 end) {
  std::array<engine::Vector3, PATH_POINT_COUNT> path;
  // Counting from 1 leaves start itself out of the path and makes the last t exactly 10 / 10.
  for (int i = 1; i <= PATH_POINT_COUNT; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(PATH_POINT_COUNT);
    path[static_cast<std::size_t>(i - 1)] = DoBezierFormula(start, ctrl, end, t);
  }
  return path;
}

tween::TweenHandle TweenExtensions::DOBezier(engine::Transform* transform, engine::Vector3 start, engine::Vector3 ctrl,
                                             engine::Vector3 end, float time, float delay,
                                             std::function<void()> callback) {
  auto closure = std::make_shared<BezierClosure>(BezierClosure{std::move(callback)});
  // Without a live transform no tween exists, so the callback is never called.
  if (transform == nullptr || !transform->IsAlive()) return nullptr;
  tween::Kill(*transform, false);
  const auto path = CalcBezierPath(start, ctrl, end);
  return tween::DOPath(*transform, std::vector<engine::Vector3>(path.begin(), path.end()), time,
                       tween::PathType::Linear, tween::PathMode::Full3D, 10)
      .SetDelay(delay)
      .OnComplete([closure] {
        // Calling an empty std::function would throw.
        if (closure->callback) closure->callback();
      })
      .SetEase(tween::Ease::InQuad);
}

}  // namespace hotlaunch

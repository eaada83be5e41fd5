#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include <hotlaunch/platform/engine/Math.h>
#include <hotlaunch/platform/engine/Object.h>
#include <hotlaunch/platform/engine/World.h>

namespace hotlaunch::engine {
class Transform;
}

namespace hotlaunch::tween {

/// How progress over time is shaped; t and the result run from 0 to 1.
enum class Ease {
  Linear,
  /// Slow start, accelerating: t².
  InQuad,
  /// Fast start, decelerating.
  OutQuad,
  InOutQuad,
};

float Evaluate(Ease ease, float t);

/// How consecutive path points are joined. Only straight segments are offered.
enum class PathType { Linear };
/// Which axes a path moves. Only movement in all three axes is offered.
enum class PathMode { Full3D };

struct TweenState;

/// The handle of a tween. It is none (false, equal to nullptr) once the tween has completed or
/// was killed, like a handle of a destroyed engine object. Setters on a none handle do nothing.
class TweenHandle {
 public:
  TweenHandle() = default;
  TweenHandle(std::nullptr_t) {}  // NOLINT: none converts implicitly, as for pointers.

  bool IsActive() const;
  explicit operator bool() const { return IsActive(); }
  friend bool operator==(const TweenHandle& handle, std::nullptr_t) { return !handle.IsActive(); }

  /// Seconds of scaled time before the tween starts moving; counted from its creation.
  TweenHandle& SetDelay(float seconds);
  TweenHandle& SetEase(Ease ease);
  /// Called once when the tween completes; not when it is killed without completing.
  TweenHandle& OnComplete(std::function<void()> callback);
  /// Stops the tween; with complete it first jumps to the end and calls its completion callback.
  void Kill(bool complete = false);

  float Duration() const;
  float Delay() const;
  Ease GetEase() const;
  /// The points the tween moves through after its start position, in order.
  std::vector<engine::Vector3> Waypoints() const;

 private:
  friend class TweenManager;
  explicit TweenHandle(std::weak_ptr<TweenState> state) : state_(std::move(state)) {}
  std::shared_ptr<TweenState> Live() const;
  std::weak_ptr<TweenState> state_;
};

/// Runs the tweens of the current world in the update phase of each frame, in scaled time. A
/// tween whose target is destroyed ends without completing. One manager serves the current
/// world; it is made on first use, and the world's end drops every tween without callbacks.
class TweenManager final : public engine::FrameHook {
 public:
  static TweenManager& Current();

  /// A path tween of target's world position: from where the target is when the tween starts
  /// (after its delay) through every waypoint, at constant speed along the path's length, the
  /// easing applied to the time.
  TweenHandle AddPath(engine::Transform& target, std::vector<engine::Vector3> waypoints, float duration, PathType type,
                      PathMode mode, int resolution);
  /// Stops every running tween of target; with complete they jump to their end and call their
  /// completion callbacks. Returns how many were stopped.
  int Kill(const engine::Transform& target, bool complete);
  /// Running tweens of one target, or of all.
  std::size_t ActiveCount(const engine::Transform& target) const;
  std::size_t ActiveCount() const;
  /// Tween records held, the finished ones not yet released included.
  std::size_t StoredCount() const { return tweens_.size(); }

  void OnFrame(engine::FramePhase phase) override;
  void OnWorldShutdown() override;

 private:
  friend class TweenHandle;
  struct PassScope;
  explicit TweenManager(engine::World& world);
  void Finish(TweenState& state, bool complete);
  void Compact();

  engine::World* world_;
  std::vector<std::shared_ptr<TweenState>> tweens_;
  int passDepth_ = 0;  // walks of the list in progress; the list is compacted only outside them
  bool hasFinished_ = false;
};

/// A path tween of target's world position through waypoints (see TweenManager::AddPath). The
/// default ease is Linear and the default delay 0.
TweenHandle DOPath(engine::Transform& target, std::vector<engine::Vector3> waypoints, float duration,
                   PathType type = PathType::Linear, PathMode mode = PathMode::Full3D, int resolution = 10);
/// Stops every running tween of target (see TweenManager::Kill).
int Kill(const engine::Transform& target, bool complete = false);
bool IsTweening(const engine::Transform& target);

}  // namespace hotlaunch::tween

/*
 * Moves transforms along waypoint paths, one step per update phase. AddPath puts a shared state in
 * the manager's list and returns a handle that observes it without keeping it alive. Each step
 * turns elapsed time into an eased fraction, and that into a point by distance along the path.
 * Ending a tween only sets a flag, and the entry is erased once no walk of the list is under way,
 * because completion callbacks may add or kill tweens in the middle of a walk.
 */
#include <hotlaunch/platform/tween/Tween.h>

#include <algorithm>
#include <exception>
#include <string>

#include <hotlaunch/platform/base/Exception.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/Transform.h>

namespace hotlaunch::tween {

/// One tween: its target, path, timing and callback. Owned by the manager; handles observe it.
struct TweenState {
  engine::Ref<engine::Transform> target;
  // Kept beside target so that Kill and ActiveCount can match tweens without touching the
  // transform.
  engine::ObjectId targetId;
  std::vector<engine::Vector3> waypoints;
  float duration = 0;
  float delay = 0;
  Ease ease = Ease::Linear;
  PathType type = PathType::Linear;
  PathMode mode = PathMode::Full3D;
  int resolution = 10;
  std::function<void()> onComplete;

  double elapsed = 0;  // scaled seconds since creation, the delay included
  // Once true, points and lengths are filled and never empty.
  bool started = false;
  bool finished = false;

  // The path from the start position, built when the tween starts.
  std::vector<engine::Vector3> points;
  // For points (0, 0, 0), (3, 0, 0) and (3, 4, 0) this holds 0, 3 and 7.
  std::vector<float> lengths;  // cumulative length up to each point
};

namespace {

TweenManager* g_manager = nullptr;
engine::World* g_managerWorld = nullptr;

// Runs at the first step after the delay, so from is where the target stands then, not where it
// stood when the tween was made.
void BuildPath(TweenState& state, engine::Vector3 from) {
  state.points.clear();
  state.points.reserve(state.waypoints.size() + 1);
  state.points.push_back(from);
  state.points.insert(state.points.end(), state.waypoints.begin(), state.waypoints.end());
  state.lengths.assign(state.points.size(), 0.0f);
  for (std::size_t i = 1; i < state.points.size(); ++i) {
    state.lengths[i] = state.lengths[i - 1] + engine::Vector3::Distance(state.points[i - 1], state.points[i]);
  }
  state.started = true;
}

/// The point at a fraction of the path's length.
engine::Vector3 PointAt(const TweenState& state, float fraction) {
  const float total = state.lengths.back();
  // A total of zero means that all points coincide or that there are no waypoints; the last point
  // is then the answer.
  if (total <= 0 || fraction >= 1) return state.points.back();
  if (fraction <= 0) return state.points.front();
  const float distance = fraction * total;
  // The search skips index 0, so end - 1 is a valid index. With lengths 0, 3 and 7, a fraction of
  // 0.5 gives distance 3.5 and end = 2; local is (3.5 - 3) / 4 = 0.125, an eighth of the way along
  // the second segment.
  auto segmentEnd = std::lower_bound(state.lengths.begin() + 1, state.lengths.end(), distance);
  if (segmentEnd == state.lengths.end()) return state.points.back();
  const std::size_t end = static_cast<std::size_t>(segmentEnd - state.lengths.begin());
  const float segment = state.lengths[end] - state.lengths[end - 1];
  // Repeated waypoints make a segment of length zero, which must not be divided by.
  const float local = segment > 0 ? (distance - state.lengths[end - 1]) / segment : 1.0f;
  const engine::Vector3 a = state.points[end - 1];
  const engine::Vector3 b = state.points[end];
  return a + (b - a) * local;
}

}  // namespace

float Evaluate(Ease ease, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  switch (ease) {
    case Ease::Linear:
      return t;
    case Ease::InQuad:
      return t * t;
    case Ease::OutQuad:
      return -t * (t - 2);
    case Ease::InOutQuad: {
      if (t < 0.5f) return 2 * t * t;
      // Mirrors the first half: t = 0.75 gives u = 0.5 and the result 0.875. Both halves yield 0.5
      // at the middle, so the motion does not jump.
      const float u = -2 * t + 2;
      return 1 - u * u / 2;
    }
  }
  return t;
}

// --- handle ---

std::shared_ptr<TweenState> TweenHandle::Live() const {
  auto state = state_.lock();
  // A finished state can still be locked while a walk keeps it in the list, so the flag is tested
  // too. The getters below lock directly and go on answering for such a tween.
  return state && !state->finished ? state : nullptr;
}

bool TweenHandle::IsActive() const { return Live() != nullptr; }

TweenHandle& TweenHandle::SetDelay(float seconds) {
  // The delay counts from creation, not from this call: set to 2 when 0.5 seconds have elapsed, it
  // leaves 1.5 to wait.
  if (auto state = Live()) state->delay = seconds;
  return *this;
}

TweenHandle& TweenHandle::SetEase(Ease ease) {
  if (auto state = Live()) state->ease = ease;
  return *this;
}

TweenHandle& TweenHandle::OnComplete(std::function<void()> callback) {
  if (auto state = Live()) state->onComplete = std::move(callback);
  return *this;
}

void TweenHandle::Kill(bool complete) {
  // The local shared pointer keeps the state alive through Finish, whose Compact may drop the
  // list's reference.
  if (auto state = Live()) TweenManager::Current().Finish(*state, complete);
}

float TweenHandle::Duration() const {
  auto state = state_.lock();
  return state ? state->duration : 0.0f;
}

float TweenHandle::Delay() const {
  auto state = state_.lock();
  return state ? state->delay : 0.0f;
}

Ease TweenHandle::GetEase() const {
  auto state = state_.lock();
  return state ? state->ease : Ease::Linear;
}

std::vector<engine::Vector3> TweenHandle::Waypoints() const {
  auto state = state_.lock();
  return state ? state->waypoints : std::vector<engine::Vector3>{};
}

// --- manager ---

TweenManager::TweenManager(engine::World& world) : world_(&world) { world.AddFrameHook(this); }

TweenManager& TweenManager::Current() {
  engine::World& world = engine::World::Current();
  if (g_manager == nullptr || g_managerWorld != &world) {
    g_manager = new TweenManager(world);
    g_managerWorld = &world;
  }
  return *g_manager;
}

TweenHandle TweenManager::AddPath(engine::Transform& target, std::vector<engine::Vector3> waypoints, float duration,
                                  PathType type, PathMode mode, int resolution) {
  auto state = std::make_shared<TweenState>();
  state->target = engine::Ref<engine::Transform>(&target);
  state->targetId = target.Id();
  state->waypoints = std::move(waypoints);
  state->duration = duration;
  state->type = type;
  state->mode = mode;
  state->resolution = resolution;
  tweens_.push_back(state);
  return TweenHandle(state);
}

void TweenManager::Finish(TweenState& state, bool complete) {
  if (state.finished) return;
  // Set before the callback runs, so a callback that kills its own tween returns at the check
  // above and nothing completes twice.
  state.finished = true;
  hasFinished_ = true;
  if (complete) {
    if (state.target) {
      // A tween completed during its delay has no path yet, and the end point is read from it.
      if (!state.started) BuildPath(state, state.target->Position());
      state.target->SetPosition(state.points.back());
    }
    // Moved out first: the callback may start a new tween on the same target.
    std::function<void()> callback = std::move(state.onComplete);
    if (callback) {
      try {
        callback();
      } catch (...) {
        engine::Log::Error("Exception in a tween callback: " + base::DescribeCurrentException());
      }
    }
  }
  // Does nothing during a walk, so the loops in Kill and OnFrame can rely on their indexes after
  // this call.
  Compact();
}

/// A walk of the tween list: the finished tweens are released when the outermost walk ends,
/// however it ends.
struct TweenManager::PassScope {
  explicit PassScope(TweenManager& manager) : manager(manager) { ++manager.passDepth_; }
  ~PassScope() {
    // Must come before Compact, which returns early while the depth is above zero. A Kill made
    // from a callback in OnFrame goes from depth 2 to 1 and leaves the erasing to OnFrame.
    --manager.passDepth_;
    manager.Compact();
  }
  PassScope(const PassScope&) = delete;
  PassScope& operator=(const PassScope&) = delete;
  TweenManager& manager;
};

int TweenManager::Kill(const engine::Transform& target, bool complete) {
  int killed = 0;
  PassScope pass(*this);
  // By index, the length read once: callbacks of completed tweens may add tweens.
  const std::size_t count = tweens_.size();
  for (std::size_t i = 0; i < count; ++i) {
    TweenState* state = tweens_[i].get();
    // The finished check also passes over tweens that an earlier callback in this walk has ended,
    // so they are not counted as killed here.
    if (state->finished || state->targetId != target.Id()) continue;
    ++killed;
    Finish(*state, complete);
  }
  return killed;
}

std::size_t TweenManager::ActiveCount(const engine::Transform& target) const {
  return static_cast<std::size_t>(std::count_if(tweens_.begin(), tweens_.end(), [&](const auto& state) {
    // Finished tweens may linger in the list until a walk ends; without this test a completion
    // callback would still count its own tween.
    return !state->finished && state->targetId == target.Id();
  }));
}

std::size_t TweenManager::ActiveCount() const {
  return static_cast<std::size_t>(
      std::count_if(tweens_.begin(), tweens_.end(), [](const auto& state) { return !state->finished; }));
}

void TweenManager::OnFrame(engine::FramePhase phase) {
  if (phase != engine::FramePhase::Update || tweens_.empty()) return;
  const double deltaTime = world_->Time().deltaTime;
  PassScope pass(*this);
  // Tweens made during this pass (by callbacks) begin next frame. The states stay where they are
  // in memory even when the list grows, so the raw pointer is safe for the step.
  const std::size_t count = tweens_.size();
  for (std::size_t i = 0; i < count; ++i) {
    TweenState* state = tweens_[i].get();
    if (state->finished) continue;
    if (!state->target) {
      // The target is gone, so the tween ends without its callback.
      Finish(*state, false);
      continue;
    }
    state->elapsed += deltaTime;
    if (state->elapsed < state->delay) continue;
    if (!state->started) BuildPath(*state, state->target->Position());
    const double played = state->elapsed - state->delay;
    // Also catches a duration of zero or less, which keeps the division below valid. With a delay
    // of 0.5 and a duration of 2, an elapsed time of 1.5 gives played = 1 and progress = 0.5.
    if (played >= state->duration) {
      Finish(*state, true);
      continue;
    }
    const float progress = static_cast<float>(played / state->duration);
    state->target->SetPosition(PointAt(*state, Evaluate(state->ease, progress)));
  }
}

void TweenManager::Compact() {
  // The flag spares the scan when nothing has ended since the last one.
  if (passDepth_ > 0 || !hasFinished_) return;
  hasFinished_ = false;
  std::erase_if(tweens_, [](const auto& state) { return state->finished; });
}

void TweenManager::OnWorldShutdown() {
  // No callback runs and no target moves at shutdown; the flag makes a state that is still held
  // elsewhere count as inactive.
  for (auto& state : tweens_) state->finished = true;
  tweens_.clear();
  world_->RemoveFrameHook(this);
  if (g_manager == this) {
    g_manager = nullptr;
    g_managerWorld = nullptr;
  }
  delete this;
}

// --- free functions ---

TweenHandle DOPath(engine::Transform& target, std::vector<engine::Vector3> waypoints, float duration, PathType type,
                   PathMode mode, int resolution) {
  return TweenManager::Current().AddPath(target, std::move(waypoints), duration, type, mode, resolution);
}

int Kill(const engine::Transform& target, bool complete) { return TweenManager::Current().Kill(target, complete); }

bool IsTweening(const engine::Transform& target) { return TweenManager::Current().ActiveCount(target) > 0; }

}  // namespace hotlaunch::tween

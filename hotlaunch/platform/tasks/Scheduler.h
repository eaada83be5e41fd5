#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/tasks/Task.h>

namespace hotlaunch::tasks {

/// Which clock a timed wait follows: scaled game time (frozen at time scale 0) or unscaled time.
enum class TimeKind { Scaled, Unscaled };

/// Resumes waiting coroutines in the update phase of the frame loop, and destroys the ones still
/// suspended when the world shuts down. One scheduler serves the current world; it is made on
/// first use. A wait begins counting in the frame after the one in which it started.
class Scheduler final : public engine::FrameHook {
 public:
  static Scheduler& Current();

  void WaitNextFrame(std::coroutine_handle<> frame);
  void WaitSeconds(std::coroutine_handle<> frame, double seconds, TimeKind kind);
  /// Resumes frame once condition holds. A condition that throws resumes the frame at once with
  /// the exception stored in *failure, for the wait to raise in the waiting coroutine.
  void WaitUntil(std::coroutine_handle<> frame, std::function<bool()> condition, std::exception_ptr* failure);

  /// Coroutines suspended anywhere (waits, other tasks, callbacks) that belong to this world.
  std::size_t SuspendedCount() const { return linkedFrames_; }
  std::size_t PendingWaitCount() const;

  void OnFrame(engine::FramePhase phase) override;
  void OnWorldShutdown() override;

 private:
  friend struct detail::FrameLink;
  explicit Scheduler(engine::World& world);

  struct FrameWait {
    std::coroutine_handle<> frame;
    std::int64_t since;
  };
  struct TimedWait {
    double due;
    std::uint64_t order;
    std::coroutine_handle<> frame;
  };
  struct ConditionWait {
    std::function<bool()> condition;
    std::coroutine_handle<> frame;
    std::int64_t since;
    std::exception_ptr* failure;
  };

  void Link(detail::FrameLink* link);
  void Unlink(detail::FrameLink* link);
  void ResumeFrameWaits(std::int64_t frame);
  void ResumeTimedWaits(std::vector<TimedWait>& heap, double now);
  void ResumeConditionWaits(std::int64_t frame);
  static bool Holds(ConditionWait& wait);

  engine::World* world_;
  std::vector<FrameWait> frameWaits_;
  std::vector<FrameWait> frameWaitsRunning_;
  std::vector<TimedWait> scaledWaits_;    // min-heap by (due, order)
  std::vector<TimedWait> unscaledWaits_;  // min-heap by (due, order)
  std::vector<ConditionWait> conditionWaits_;
  std::uint64_t nextOrder_ = 0;
  detail::FrameLink* frames_ = nullptr;
  std::size_t linkedFrames_ = 0;
};

/// Waits: await the returned object inside a Task coroutine.

/// Resumes in the next frame's update phase.
struct NextFrame {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> frame) const { Scheduler::Current().WaitNextFrame(frame); }
  void await_resume() const noexcept {}
};

/// Resumes once the chosen clock has advanced by at least seconds; zero or less continues at once.
struct Delay {
  explicit Delay(double seconds, TimeKind kind = TimeKind::Scaled) : seconds(seconds), kind(kind) {}
  bool await_ready() const noexcept { return seconds <= 0; }
  void await_suspend(std::coroutine_handle<> frame) const { Scheduler::Current().WaitSeconds(frame, seconds, kind); }
  void await_resume() const noexcept {}
  double seconds;
  TimeKind kind;
};

/// Resumes in the first update phase, from the next frame on, in which the condition holds. A
/// condition that throws ends the wait with its exception, raised in the waiting coroutine.
struct WaitUntil {
  explicit WaitUntil(std::function<bool()> condition) : condition(std::move(condition)) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> frame) {
    Scheduler::Current().WaitUntil(frame, std::move(condition), &failure);
  }
  void await_resume() const {
    if (failure) std::rethrow_exception(failure);
  }
  std::function<bool()> condition;
  std::exception_ptr failure;
};

/// How many failures of fire-and-forget tasks have been reported (logged as unhandled) in this
/// process so far; a watcher compares two readings to tell whether one happened in between.
std::uint64_t UnhandledFailureCount();

/// A long-running operation that reports when it is done (the resource manager's operations).
class IOperation {
 public:
  virtual ~IOperation() = default;
  virtual bool IsDone() const = 0;
};

/// Waits until the operation reports done, checked once per frame. The operation must outlive the wait.
inline WaitUntil WaitFor(const IOperation& operation) {
  return WaitUntil([&operation] { return operation.IsDone(); });
}

/// Completes when every task has completed; then fails with the first failure, if any.
template <class... Ts>
Task<> WhenAll(Task<Ts>... tasks);
Task<> WhenAll(std::vector<Task<>> tasks);

namespace detail {
Task<> AwaitAll(std::vector<Task<>> tasks);
template <class T>
Task<> Discard(Task<T> task) {
  co_await task;
}
}  // namespace detail

template <class... Ts>
Task<> WhenAll(Task<Ts>... tasks) {
  std::vector<Task<>> all;
  all.reserve(sizeof...(Ts));
  (all.push_back([](Task<Ts> t) -> Task<> {
    if constexpr (std::is_void_v<Ts>) {
      return t;
    } else {
      return detail::Discard(std::move(t));
    }
  }(std::move(tasks))),
   ...);
  return detail::AwaitAll(std::move(all));
}

}  // namespace hotlaunch::tasks

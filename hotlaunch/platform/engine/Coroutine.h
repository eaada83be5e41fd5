#pragma once

#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <hotlaunch/platform/engine/Object.h>
#include <hotlaunch/platform/engine/World.h>

namespace hotlaunch::engine {

class Component;

/// An iterator routine: a coroutine that runs until `co_yield nullptr` and goes on from there one
/// frame later. It is lazy: nothing of its body runs until a runner starts it. Dropping a routine
/// destroys its frame.
class [[nodiscard]] Routine {
 public:
  struct promise_type {
    std::exception_ptr exception;

    Routine get_return_object() { return Routine(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    /// `co_yield nullptr` waits for the next frame.
    std::suspend_always yield_value(std::nullptr_t) noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { exception = std::current_exception(); }
  };

  Routine() = default;
  Routine(Routine&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Routine& operator=(Routine&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;
  ~Routine() { Reset(); }

  /// Whether this holds a routine at all (a default-made routine holds none).
  explicit operator bool() const { return static_cast<bool>(handle_); }
  bool Done() const { return !handle_ || handle_.done(); }

  /// Runs the routine to its next yield; false once it has finished. Rethrows what the routine
  /// threw. The routine object itself is not touched after its body ran, so the body may move or
  /// destroy the container that holds it.
  bool MoveNext();

 private:
  explicit Routine(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
  void Reset() {
    if (handle_) std::exchange(handle_, {}).destroy();
  }

  std::coroutine_handle<promise_type> handle_;
};

/// The handle of a started routine; empty when nothing was started. It stays valid after the
/// routine ended, and stopping an ended routine does nothing.
class Coroutine {
 public:
  Coroutine() = default;
  explicit operator bool() const { return id_ != 0; }
  std::uint64_t Id() const { return id_; }
  friend bool operator==(const Coroutine&, const Coroutine&) = default;

 private:
  friend class CoroutineRunner;
  explicit Coroutine(std::uint64_t id) : id_(id) {}
  std::uint64_t id_ = 0;
};

/// A component that offers routines by method name, for starting them by name.
class IRoutineMethods {
 public:
  virtual ~IRoutineMethods() = default;
  /// A new routine of the named method, or an empty routine when there is no such method.
  virtual Routine CreateRoutine(std::string_view methodName) = 0;
};

/// Runs iterator routines on behalf of components. A started routine runs at once up to its
/// first yield, then resumes once per frame in the update phase, after the per-frame calls of the
/// components. It ends when its body returns or throws (the exception is logged), when it is
/// stopped, or when its owner component is destroyed or the owner's object is deactivated.
/// One runner serves the current world; it is made on first use.
class CoroutineRunner final : public FrameHook {
 public:
  static CoroutineRunner& Current();

  /// Starts a routine on owner. Returns an empty handle, with an error line, when the owner's
  /// object is inactive or the routine is empty.
  Coroutine Start(Component& owner, Routine routine);
  /// Starts the routine of the owner's method methodName (see IRoutineMethods); an unknown method
  /// gives an empty handle and an error line.
  Coroutine Start(Component& owner, std::string_view methodName);

  /// Stops one routine of owner; routines of other owners and ended ones are left alone.
  void Stop(const Component& owner, Coroutine coroutine);
  /// Stops every routine of owner that was started by this method name.
  void Stop(const Component& owner, std::string_view methodName);
  void StopAll(const Component& owner);

  bool IsRunning(Coroutine coroutine) const;
  /// Running routines of one owner, or of every owner.
  std::size_t RunningCount(const Component& owner) const;
  std::size_t RunningCount() const;

  void OnFrame(FramePhase phase) override;
  void OnWorldShutdown() override;

 private:
  explicit CoroutineRunner(World& world);

  struct Entry {
    Ref<Component> owner;
    ObjectId ownerId;
    std::uint64_t id = 0;
    std::int64_t startFrame = 0;
    std::string methodName;  // empty unless started by name
    Routine routine;
    bool stopped = false;
  };

  Coroutine Add(Component& owner, Routine routine, std::string_view methodName);
  void Resume(std::size_t index);
  void MarkStopped(Entry& entry);
  /// Drops stopped routines, unless a routine body is running right now.
  void Compact();

  World* world_;
  std::vector<Entry> entries_;
  std::uint64_t nextId_ = 1;
  int resuming_ = 0;
  bool hasStopped_ = false;
};

}  // namespace hotlaunch::engine

#pragma once

#include <cassert>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace hotlaunch::tasks {

template <class T = void>
class Task;

namespace detail {

/// What the caller and the coroutine share: completion, the failure, and who continues.
struct StateBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr exception;
  bool done = false;
  bool forgotten = false;

  /// Marks the task complete; returns who continues now (the awaiting coroutine or nobody).
  std::coroutine_handle<> Finish();
};

template <class T>
struct State : StateBase {
  std::optional<T> value;
};

template <>
struct State<void> : StateBase {};

/// Logs the failure of a forgotten task, once.
void ReportForgotten(const StateBase& state);

/// Every suspended coroutine frame is linked into its world's scheduler, so that shutdown can
/// destroy the frames that will never resume.
struct FrameLink {
  FrameLink();
  ~FrameLink();
  FrameLink(const FrameLink&) = delete;
  FrameLink& operator=(const FrameLink&) = delete;

  std::coroutine_handle<> frame;
  FrameLink* previous = nullptr;
  FrameLink* next = nullptr;
  void* owner = nullptr;
};

template <class T>
struct PromiseBase : FrameLink {
  std::shared_ptr<State<T>> state = std::make_shared<State<T>>();

  std::suspend_never initial_suspend() noexcept { return {}; }

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> self) noexcept {
      // The frame goes away here; only locals are used after destroy().
      std::shared_ptr<State<T>> shared = self.promise().state;
      self.destroy();
      std::coroutine_handle<> next = shared->Finish();
      return next ? next : std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };

  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { state->exception = std::current_exception(); }
};

template <class T>
struct Promise : PromiseBase<T> {
  Promise() { this->frame = std::coroutine_handle<Promise>::from_promise(*this); }
  Task<T> get_return_object();
  template <class U>
  void return_value(U&& value) {
    this->state->value.emplace(std::forward<U>(value));
  }
};

template <>
struct Promise<void> : PromiseBase<void> {
  Promise() { this->frame = std::coroutine_handle<Promise>::from_promise(*this); }
  Task<void> get_return_object();
  void return_void() noexcept {}
};

}  // namespace detail

template <class T>
class CompletionSource;

/// An eager, awaitable task. Calling a coroutine that returns a Task runs it at once, up to its
/// first wait that is not already complete; awaiting a finished task continues at once, and a
/// task that finishes continues its awaiting coroutine inline. Dropping a Task detaches it: the
/// coroutine keeps running. Forget() marks a fire-and-forget start, whose failure is logged.
template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using ValueType = T;

  Task() = default;

  bool IsValid() const { return state_ != nullptr; }
  bool IsDone() const { return state_ && state_->done; }
  bool IsFaulted() const { return IsDone() && state_->exception != nullptr; }

  /// Starts fire-and-forget: a failure, now or later, is written to the error log once.
  void Forget() {
    if (!state_) return;
    state_->forgotten = true;
    if (state_->done && state_->exception) detail::ReportForgotten(*state_);
    state_.reset();
  }

  /// The result of a finished task; rethrows its failure.
  decltype(auto) Result() const {
    assert(IsDone() && "the task has not finished");
    if (state_->exception) std::rethrow_exception(state_->exception);
    if constexpr (!std::is_void_v<T>) return (*state_->value);
  }

  struct Awaiter {
    std::shared_ptr<detail::State<T>> state;
    std::coroutine_handle<> waiting;

    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept {
      assert(!state->continuation && "a task is awaited by one coroutine at a time");
      waiting = handle;
      state->continuation = handle;
    }
    T await_resume() {
      waiting = {};
      if (state->exception) std::rethrow_exception(state->exception);
      if constexpr (!std::is_void_v<T>) return std::move(*state->value);
    }
    Awaiter(std::shared_ptr<detail::State<T>> s) : state(std::move(s)) {}
    Awaiter(const Awaiter&) = delete;
    Awaiter& operator=(const Awaiter&) = delete;
    /// A frame destroyed while waiting (at shutdown) must not be resumed later.
    ~Awaiter() {
      if (waiting && state->continuation == waiting) state->continuation = {};
    }
  };

  Awaiter operator co_await() const {
    assert(state_ && "awaiting an empty task");
    return Awaiter(state_);
  }

 private:
  friend struct detail::Promise<T>;
  friend class CompletionSource<T>;
  explicit Task(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
Task<T> detail::Promise<T>::get_return_object() {
  return Task<T>(this->state);
}

inline Task<void> detail::Promise<void>::get_return_object() { return Task<void>(this->state); }

/// A task finished by hand: for results that arrive by callback (a network completion).
template <class T = void>
class CompletionSource {
 public:
  CompletionSource() : state_(std::make_shared<detail::State<T>>()) {}

  Task<T> GetTask() const { return Task<T>(state_); }
  bool IsDone() const { return state_->done; }

  template <class U = T>
  requires(!std::is_void_v<U>) void SetResult(U value) {
    if (state_->done) return;
    state_->value.emplace(std::move(value));
    Finish();
  }

  void SetResult() requires std::is_void_v<T> {
    if (state_->done) return;
    Finish();
  }

  void SetException(std::exception_ptr exception) {
    if (state_->done) return;
    state_->exception = std::move(exception);
    Finish();
  }

 private:
  void Finish() {
    auto keep = state_;
    if (auto next = keep->Finish()) next.resume();
  }

  std::shared_ptr<detail::State<T>> state_;
};

/// A task that is already complete.
inline Task<void> CompletedTask() {
  CompletionSource<void> source;
  source.SetResult();
  return source.GetTask();
}

}  // namespace hotlaunch::tasks

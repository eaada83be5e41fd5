#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace hotlaunch::engine {

template <class Signature>
class Delegate;

/// A callable with an identity: two delegates are equal when they call the same function on the
/// same target. Bound methods and free functions compare by (object, method); a delegate made from
/// a lambda equals its own copies only. Binding a method allocates nothing. A delegate made from
/// nothing (braces, nullptr, an empty std::function, a null function pointer) is empty: it tests
/// false, listener lists ignore it, and calling it throws std::bad_function_call.
template <class R, class... Args>
class Delegate<R(Args...)> {
 public:
  Delegate() = default;
  Delegate(std::nullptr_t) {}  // NOLINT: implicit, as for std::function.

  /// Wraps a callable object (a lambda); copies of the delegate share it and compare equal.
  template <class F>
  requires(!std::is_same_v<std::decay_t<F>, Delegate> && std::is_invocable_r_v<R, F&, Args...>)
      Delegate(F&& function) {  // NOLINT: implicit on purpose, so listeners read naturally.
    using Stored = std::decay_t<F>;
    if constexpr (std::is_pointer_v<Stored> || std::is_member_pointer_v<Stored>) {
      if (function == nullptr) return;
    } else if constexpr (requires(const Stored& callable) { callable.operator bool(); }) {
      if (!static_cast<bool>(function)) return;
    }
    auto stored = std::make_shared<Stored>(std::forward<F>(function));
    target_ = stored.get();
    holder_ = std::move(stored);
    invoke_ = [](void* target, Args... args) -> R {
      return (*static_cast<Stored*>(target))(std::forward<Args>(args)...);
    };
  }

  /// A delegate calling target->Method.
  template <auto Method, class T>
  static Delegate Bind(T* target) {
    Delegate d;
    d.target_ = const_cast<void*>(static_cast<const void*>(target));
    d.invoke_ = [](void* t, Args... args) -> R { return (static_cast<T*>(t)->*Method)(std::forward<Args>(args)...); };
    return d;
  }

  /// A delegate calling the free function Function.
  template <auto Function>
  static Delegate Of() {
    Delegate d;
    d.invoke_ = [](void*, Args... args) -> R { return Function(std::forward<Args>(args)...); };
    return d;
  }

  R operator()(Args... args) const {
    if (invoke_ == nullptr) throw std::bad_function_call();
    return invoke_(target_, std::forward<Args>(args)...);
  }
  explicit operator bool() const { return invoke_ != nullptr; }

  /// The object the delegate calls into, or null for free functions.
  const void* Target() const { return target_; }

  friend bool operator==(const Delegate& a, const Delegate& b) {
    return a.invoke_ == b.invoke_ && a.target_ == b.target_;
  }

 private:
  R (*invoke_)(void*, Args...) = nullptr;
  void* target_ = nullptr;
  std::shared_ptr<void> holder_;
};

/// A multicast list of delegates, called in the order they were added.
template <class... Args>
class Event {
 public:
  using Listener = Delegate<void(Args...)>;

  /// Appends a listener; an empty one is ignored.
  void AddListener(Listener listener) {
    if (listener) listeners_.push_back(std::move(listener));
  }

  /// Removes the last occurrence of an equal listener; a listener that is absent is ignored.
  void RemoveListener(const Listener& listener) {
    for (auto it = listeners_.rbegin(); it != listeners_.rend(); ++it) {
      if (*it == listener) {
        listeners_.erase(std::next(it).base());
        return;
      }
    }
  }

  void RemoveAllListeners() { listeners_.clear(); }
  std::size_t ListenerCount() const { return listeners_.size(); }

  /// Calls every listener of the list as it stood when the call began.
  void Invoke(Args... args) const {
    auto snapshot = listeners_;
    for (const auto& listener : snapshot) listener(args...);
  }

 private:
  std::vector<Listener> listeners_;
};

}  // namespace hotlaunch::engine

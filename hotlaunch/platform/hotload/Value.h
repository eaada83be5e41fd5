#pragma once

#include <any>
#include <string>
#include <type_traits>
#include <typeinfo>

#include <hotlaunch/platform/base/TypeName.h>
#include <hotlaunch/platform/tasks/Task.h>

namespace hotlaunch::hotload {

namespace detail {

template <class T>
struct IsTask : std::false_type {};
template <class T>
struct IsTask<tasks::Task<T>> : std::true_type {};

/// Completes when the task completes, with its failure; its result is dropped.
template <class T>
tasks::Task<> DropResult(tasks::Task<T> task) {
  co_await task;
}

}  // namespace detail

/// What a module method returned, with its type erased: nothing, a task of the task library, or
/// any other copyable value. The caller asks whether it is an awaitable task.
class Value {
 public:
  /// The result of a method that returns nothing.
  Value() = default;

  template <class T>
  static Value Of(T value) {
    static_assert(std::is_copy_constructible_v<T>, "a module method must return a copyable value");
    Value result;
    result.value_ = std::move(value);
    if constexpr (detail::IsTask<T>::value) {
      result.toTask_ = [](const std::any& held) -> tasks::Task<> {
        const T& task = *std::any_cast<T>(&held);
        if (!task.IsValid()) return {};
        if constexpr (std::is_void_v<typename T::ValueType>) {
          return task;
        } else {
          return detail::DropResult(task);
        }
      };
    }
    return result;
  }

  /// False for the result of a method that returns nothing.
  bool HasValue() const { return value_.has_value(); }
  /// Whether the value is a task of the task library (of any result type).
  bool IsTask() const { return toTask_ != nullptr; }

  /// The held task as a Task<> that completes when it completes, with its failure; an empty Task
  /// when the value is no task or an empty one. For a Task<T> each call starts a new waiter on it,
  /// and a task is awaited by one coroutine at a time, so take it once.
  tasks::Task<> AsTask() const { return toTask_ ? toTask_(value_) : tasks::Task<>(); }

  /// The held value if it is a T, else null.
  template <class T>
  const T* Get() const {
    return std::any_cast<T>(&value_);
  }

  /// The readable name of the held type; "void" for nothing.
  std::string TypeName() const { return value_.has_value() ? base::TypeName(value_.type()) : "void"; }

 private:
  std::any value_;
  tasks::Task<> (*toTask_)(const std::any&) = nullptr;
};

}  // namespace hotlaunch::hotload

#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include <hotlaunch/platform/engine/Delegate.h>

namespace hotlaunch::engine {

/// A list of listeners that is never changed in place: adding or removing one builds a new list
/// and swaps it in with a compare-and-exchange, retrying when another change came in between, so
/// changes are safe from any thread. A call works on the list as it stood when the call began;
/// changes made by a listener take effect from the next call. Calling allocates nothing.
template <class... Args>
class ListenerList {
 public:
  using Listener = Delegate<void(Args...)>;

  ListenerList() = default;
  /// A copy starts empty: listeners are run-time state of their owner, not part of a clone.
  ListenerList(const ListenerList&) {}
  ListenerList& operator=(const ListenerList&) = delete;

  /// Appends a listener; one added twice is called twice. An empty listener is ignored.
  void Add(Listener listener) {
    if (!listener) return;
    Replace([&listener](List& list) {
      list.push_back(listener);
      return true;
    });
  }

  /// Removes the last occurrence of an equal listener (same target, same function), if any.
  void Remove(const Listener& listener) {
    Replace([&listener](List& list) {
      for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (*it == listener) {
          list.erase(std::next(it).base());
          return true;
        }
      }
      return false;
    });
  }

  std::size_t Count() const {
    auto list = list_.load();
    return list ? list->size() : 0;
  }

  /// Calls every listener in the order they were added. The snapshot keeps the list alive while
  /// listeners run, even when one of them replaces it; an exception ends the call.
  void Invoke(Args... args) const {
    const std::shared_ptr<const List> listeners = list_.load();
    if (!listeners) return;
    for (const Listener& listener : *listeners) listener(args...);
  }

 private:
  using List = std::vector<Listener>;

  template <class Change>
  void Replace(Change change) {
    std::shared_ptr<const List> current = list_.load();
    while (true) {
      auto next = std::make_shared<List>(current ? *current : List{});
      if (!change(*next)) return;
      if (list_.compare_exchange_weak(current, std::shared_ptr<const List>(std::move(next)))) return;
    }
  }

  std::atomic<std::shared_ptr<const List>> list_;
};

}  // namespace hotlaunch::engine

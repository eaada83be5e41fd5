#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace hotlaunch::hotload {

/// The wall-clock guard of the calls from the host into Lua sandboxes, independent of the frame
/// loop: one thread of its own looks at every watched sandbox a few times per time budget, and
/// marks a call that has been running for longer than its budget as overrun. The sandbox's count
/// hook reads the mark. Starting a call costs the host one relaxed store and nothing else.
class LuaWatchdog {
 public:
  /// What a sandbox shares with the watchdog thread.
  struct Watch {
    /// The serial number of the current (or the last) call from the host; only the main thread
    /// changes it, by one at every call.
    std::atomic<std::uint64_t> call{1};
    /// The serial number of the call that the watchdog found overrun; 0 for none.
    std::atomic<std::uint64_t> overrun{0};
    /// How long one call may run.
    std::chrono::nanoseconds budget{};

    /// Starts a call: the new one is not overrun, whatever the watchdog found before.
    void BeginCall() { call.store(call.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
    /// Whether the current call has run for longer than the budget.
    bool Overrun() const { return overrun.load(std::memory_order_relaxed) == call.load(std::memory_order_relaxed); }
  };

  /// Watches watch until Remove; starts the thread at the first watch.
  static void Add(Watch* watch);
  /// Stops watching; once it returns the thread no longer touches watch.
  static void Remove(Watch* watch);
};

}  // namespace hotlaunch::hotload

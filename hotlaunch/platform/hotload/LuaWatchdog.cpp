#include <hotlaunch/platform/hotload/LuaWatchdog.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace hotlaunch::hotload {

namespace {

using Clock = std::chrono::steady_clock;

/// How often the thread looks, in parts of the shortest budget watched: a call is stopped
/// between one budget and one budget and an eighth after it began.
constexpr int LOOKS_PER_BUDGET = 8;
constexpr std::chrono::milliseconds SHORTEST_LOOK{5};

struct Watched {
  LuaWatchdog::Watch* watch;
  std::uint64_t lastCall;
  Clock::time_point since;
};

struct State {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Watched> watched;
  bool running = false;
};

/// Never freed: the thread is detached and may outlive static destruction.
State& Shared() {
  static auto* state = new State;
  return *state;
}

void Run(State& state) {
  std::unique_lock lock(state.mutex);
  while (true) {
    if (state.watched.empty()) {
      state.changed.wait(lock, [&state] { return !state.watched.empty(); });
      continue;
    }
    auto shortest = std::chrono::nanoseconds::max();
    for (const Watched& entry : state.watched) shortest = std::min(shortest, entry.watch->budget);
    const auto look = std::max<std::chrono::nanoseconds>(shortest / LOOKS_PER_BUDGET, SHORTEST_LOOK);
    state.changed.wait_for(lock, look);
    const Clock::time_point now = Clock::now();
    for (Watched& entry : state.watched) {
      const std::uint64_t call = entry.watch->call.load(std::memory_order_relaxed);
      if (call != entry.lastCall) {
        entry.lastCall = call;
        entry.since = now;
      } else if (now - entry.since >= entry.watch->budget) {
        // The serial read here names the call that overran; a later call has another, so a mark
        // set late never stops the wrong call.
        entry.watch->overrun.store(call, std::memory_order_relaxed);
      }
    }
  }
}

}  // namespace

void LuaWatchdog::Add(Watch* watch) {
  State& state = Shared();
  std::lock_guard lock(state.mutex);
  state.watched.push_back({watch, watch->call.load(std::memory_order_relaxed), Clock::now()});
  if (!state.running) {
    state.running = true;
    std::thread([&state] { Run(state); }).detach();
  }
  state.changed.notify_one();
}

void LuaWatchdog::Remove(Watch* watch) {
  State& state = Shared();
  std::lock_guard lock(state.mutex);
  std::erase_if(state.watched, [watch](const Watched& entry) { return entry.watch == watch; });
}

}  // namespace hotlaunch::hotload

#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "tests/support/HangGuard.h"

namespace hotlaunch::testing_support {

/// Checks the condition every few milliseconds until it holds or the guard runs out, and returns
/// whether it held. For waits on state another thread or process changes (a file's text, a lock's
/// waiters); the guard only ends a hang.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds guard = HANG_GUARD) {
  const auto deadline = std::chrono::steady_clock::now() + guard;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace hotlaunch::testing_support

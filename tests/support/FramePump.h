#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include <hotlaunch/platform/engine/World.h>
#include "tests/support/HangGuard.h"

namespace hotlaunch::testing_support {

/// Steps frames of 1/64 s, pausing a millisecond of real time between them, until the condition
/// holds or the hang guard runs out (so a test that hangs still stops). Returns whether the
/// condition held. afterFrame, when given, runs after every frame (to sample what a frame
/// showed). For waits on real network and file work.
inline bool PumpUntil(engine::World& world, const std::function<bool()>& condition,
                      std::chrono::milliseconds guard = HANG_GUARD, const std::function<void()>& afterFrame = {}) {
  const auto deadline = std::chrono::steady_clock::now() + guard;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    world.Step(1.0f / 64);
    if (afterFrame) afterFrame();
    if (!condition()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

/// Steps frames for a stretch of real time (to give a transfer the chance to do what it must not).
inline void PumpFor(engine::World& world, std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    world.Step(1.0f / 64);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace hotlaunch::testing_support

#pragma once

#include <chrono>

namespace hotlaunch::testing_support {

/// How long one wait of a test may last before the test counts as hung. Tests wait on events or
/// on simulated time; this real-time limit only ends a hang, so it is far longer than any wait
/// takes on a loaded machine or under an emulator (the build sets it, below ctest's own limit).
inline constexpr std::chrono::seconds HANG_GUARD{HOTLAUNCH_TEST_HANG_GUARD_SECONDS};

}  // namespace hotlaunch::testing_support

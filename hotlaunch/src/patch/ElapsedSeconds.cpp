#include <hotlaunch/src/patch/ElapsedSeconds.h>

#include <fmt/format.h>

namespace hotlaunch {

std::string ElapsedSecondsText(std::chrono::milliseconds elapsed) {
  // Both steps in single precision, as the events have always been written.
  const float milliseconds = static_cast<float>(elapsed.count());
  const float seconds = milliseconds / 1000.0f;
  return fmt::format("{} 秒", seconds);
}

std::chrono::milliseconds ElapsedSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

}  // namespace hotlaunch

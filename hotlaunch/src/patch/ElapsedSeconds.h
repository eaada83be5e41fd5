#pragma once

#include <chrono>
#include <string>

namespace hotlaunch {

/// An elapsed time as the launch events write it, "{0} 秒": the whole milliseconds as a 32-bit
/// float divided by 1000 in 32-bit floats, in the shortest text that reads back as the same
/// float ("1.5 秒" for 1500 ms, "0.1 秒" for 100 ms, "3 秒" for 3000 ms).
std::string ElapsedSecondsText(std::chrono::milliseconds elapsed);

/// The whole milliseconds since start on the monotonic clock.
std::chrono::milliseconds ElapsedSince(std::chrono::steady_clock::time_point start);

}  // namespace hotlaunch

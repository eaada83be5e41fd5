#pragma once

#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace hotlaunch::base {

/// How many parts a job of several threads is worth cutting into: the machine's cores, from 1 to
/// most.
inline std::size_t PartsFor(std::size_t most) {
  const std::size_t cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : (cores < most ? cores : (most == 0 ? 1 : most));
}

/// Runs part(0), ..., part(count - 1) at once and returns when every one has: part 0 on the calling
/// thread, each other on a thread of its own, or on the calling thread when no thread can be had.
/// For work that blocks the caller anyway (a long parse, a pack); parts share nothing but what
/// they are handed.
template <class Part>
void RunParts(std::size_t count, const Part& part) {
  std::vector<std::thread> threads;
  if (count > 1) threads.reserve(count - 1);
  for (std::size_t i = 1; i < count; ++i) {
    try {
      threads.emplace_back([&part, i] { part(i); });
    } catch (const std::system_error&) {
      part(i);  // no thread to be had: run here
    }
  }
  if (count > 0) part(0);
  for (std::thread& thread : threads) thread.join();
}

}  // namespace hotlaunch::base

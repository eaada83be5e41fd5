#pragma once

#include <cstddef>
#include <initializer_list>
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

/// A block of fresh storage, reserved but with nothing built in it yet, and its size in bytes.
struct RawBlock {
  void* data = nullptr;
  std::size_t bytes = 0;
};

/// Takes the page faults of fresh storage on parts threads at once, by writing a zero byte into
/// each of its pages, so that the one thread that then builds objects there finds them mapped:
/// a fault costs more than the writes it serves, and a thread's faults follow one another. For
/// blocks of megabytes about to be filled (a long manifest's entries); storage in use is never
/// handed here, as its bytes change.
inline void FaultInParts(std::initializer_list<RawBlock> blocks, std::size_t parts) {
  constexpr std::size_t PAGE = 4096;  // the smallest page in use; larger pages are touched more than once
  RunParts(parts, [&](std::size_t part) {
    for (const RawBlock& block : blocks) {
      auto* bytes = static_cast<volatile unsigned char*>(block.data);
      const std::size_t pages = (block.bytes + PAGE - 1) / PAGE;
      for (std::size_t page = pages * part / parts; page < pages * (part + 1) / parts; ++page) bytes[page * PAGE] = 0;
    }
  });
}

}  // namespace hotlaunch::base

#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace hotlaunch::engine {

/// Work posted from other threads to run on the main thread at the start of the next frame.
/// Posting is safe from any thread; draining is done by the frame loop only.
class MainThreadQueue {
 public:
  /// Queues work; empty work is ignored.
  void Post(std::function<void()> work);

  /// Runs everything posted so far, in posting order, each item once. Work that throws is
  /// written to the error log and the rest of the batch still runs; nothing escapes. Work posted
  /// while draining waits for the next drain. Reuses its buffers, so a steady frame allocates
  /// nothing.
  void Drain();

  /// Drops everything not yet run (at world shutdown).
  void Clear();

  /// Returns once work is posted (at once when some waits already) or after longest, whichever
  /// comes first: for a loop whose next frame has nothing to do before a completion arrives.
  void WaitForWork(std::chrono::microseconds longest);

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::vector<std::function<void()>> pending_;
  std::vector<std::function<void()>> running_;
};

}  // namespace hotlaunch::engine

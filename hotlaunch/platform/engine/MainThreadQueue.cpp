#include <hotlaunch/platform/engine/MainThreadQueue.h>

#include <hotlaunch/platform/base/Exception.h>
#include <hotlaunch/platform/engine/Log.h>

namespace hotlaunch::engine {

void MainThreadQueue::Post(std::function<void()> work) {
  if (!work) return;
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    first = pending_.empty();
    pending_.push_back(std::move(work));
  }
  // A wait lasts only while nothing is pending: the post that ended that is the one to wake it.
  if (first) posted_.notify_one();
}

void MainThreadQueue::WaitForWork(std::chrono::microseconds longest) {
  std::unique_lock lock(mutex_);
  posted_.wait_for(lock, longest, [this] { return !pending_.empty(); });
}

void MainThreadQueue::Drain() {
  {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) return;
    running_.swap(pending_);
  }
  for (auto& work : running_) {
    try {
      work();
    } catch (...) {
      Log::Error("Exception in main-thread work: " + base::DescribeCurrentException());
    }
  }
  running_.clear();
}

void MainThreadQueue::Clear() {
  std::lock_guard lock(mutex_);
  pending_.clear();
}

}  // namespace hotlaunch::engine

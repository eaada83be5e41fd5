#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/tasks/Task.h>

namespace hotlaunch::tasks {

/// A small pool of worker threads for blocking file work: reads of asset loads, cache scans,
/// hashing and batched syncs. Jobs never touch engine objects; each job's completion is posted to
/// the world's main-thread queue and runs at the start of a later frame. One pool serves the
/// current world; it is made on first use and joined when the world shuts down, after which no
/// completion of it runs.
class WorkerPool final : public engine::FrameHook {
 public:
  static WorkerPool& Current();

  /// Runs work on a worker, then done(result) on the main thread. Jobs of higher priority start
  /// first; equal priorities start in submission order. Work must not throw: an escaping
  /// exception is logged on the main thread and done is not called.
  template <class R>
  void Submit(std::function<R()> work, std::function<void(R)> done, int priority = 0) {
    engine::MainThreadQueue* queue = queue_;
    Enqueue(priority, [work = std::move(work), done = std::move(done), queue]() mutable {
      std::exception_ptr failure;
      std::optional<R> result;
      try {
        result.emplace(work());
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) {
        queue->Post([failure] { ReportFailure(failure); });
        return;
      }
      queue->Post([done = std::move(done), value = std::move(*result)]() mutable { done(std::move(value)); });
    });
  }

  /// Runs work on a worker; the task completes on the main thread with its result or failure.
  template <class R>
  Task<R> Run(std::function<R()> work, int priority = 0) {
    CompletionSource<R> source;
    engine::MainThreadQueue* queue = queue_;
    Enqueue(priority, [work = std::move(work), source, queue]() mutable {
      try {
        R value = work();
        queue->Post([source, value = std::move(value)]() mutable { source.SetResult(std::move(value)); });
      } catch (...) {
        queue->Post([source, failure = std::current_exception()]() mutable { source.SetException(failure); });
      }
    });
    return source.GetTask();
  }

  /// Runs piece(0) to piece(count - 1), on the workers and the calling thread together, and
  /// returns once every piece has run. The caller takes pieces too and waits only for those a
  /// worker has begun, so it may be called from inside a job, and it ends even when every worker
  /// is busy. For blocking work of one job that splits into independent pieces; a piece must not
  /// throw.
  void ForEach(std::size_t count, const std::function<void(std::size_t)>& piece);

  /// True inside a job once the pool is shutting down: long jobs (hashing a large file) may stop
  /// early; their completion is dropped anyway.
  bool StopRequested() const { return stopping_.load(std::memory_order_relaxed); }

  std::size_t ThreadCount() const { return threads_.size(); }
  /// Jobs submitted and not yet finished.
  std::size_t PendingCount() const;

  void OnFrame(engine::FramePhase) override {}
  void OnWorldShutdown() override;

 private:
  explicit WorkerPool(engine::World& world, std::size_t threadCount);
  ~WorkerPool() override;

  void Enqueue(int priority, std::function<void()> job);
  void RunWorker();
  static void ReportFailure(std::exception_ptr failure);

  engine::World* world_;
  engine::MainThreadQueue* queue_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  // Keyed by (-priority, submission order) so that begin() is the next job to run.
  std::map<std::pair<int, std::uint64_t>, std::function<void()>> jobs_;
  std::uint64_t nextOrder_ = 0;
  std::size_t running_ = 0;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

}  // namespace hotlaunch::tasks

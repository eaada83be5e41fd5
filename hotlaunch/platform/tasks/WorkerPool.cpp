/*
 * Runs queued jobs on a few threads, in order of priority. Enqueue puts a job in an ordered map
 * under mutex_ and wakes one worker, and RunWorker takes the front entry and runs it without the
 * lock. ForEach splits one job over the calling thread and helper jobs in the same queue. Shutdown
 * drops the jobs not yet begun and joins the threads after their current job.
 */
#include <hotlaunch/platform/tasks/WorkerPool.h>

#include <algorithm>
#include <string>

#include <hotlaunch/platform/base/Exception.h>
#include <hotlaunch/platform/engine/Log.h>

namespace hotlaunch::tasks {

namespace {
WorkerPool* g_pool = nullptr;

std::size_t DefaultThreadCount() {
  // hardware_concurrency() may return 0 when the count is unknown. One core gives 0 and is raised
  // to 2, six cores give 3, sixteen give 8 and are cut to 4.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(cores / 2, 2, 4);
}
}  // namespace

WorkerPool& WorkerPool::Current() {
  engine::World& world = engine::World::Current();
  if (g_pool == nullptr || g_pool->world_ != &world) g_pool = new WorkerPool(world, DefaultThreadCount());
  return *g_pool;
}

WorkerPool::WorkerPool(engine::World& world, std::size_t threadCount) : world_(&world), queue_(&world.Queue()) {
  world.AddFrameHook(this);
  threads_.reserve(threadCount);
  for (std::size_t i = 0; i < threadCount; ++i) threads_.emplace_back([this] { RunWorker(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex although it is atomic: otherwise a worker that has just tested its wait
    // condition but is not yet asleep could miss the wake-up, and join() would hang.
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::OnWorldShutdown() {
  world_->RemoveFrameHook(this);
  if (g_pool == this) g_pool = nullptr;
  // Joins the workers before the world clears its queue, so nothing is posted into a dead world.
  delete this;
}

std::size_t WorkerPool::PendingCount() const {
  std::lock_guard lock(mutex_);
  return jobs_.size() + running_;
}

void WorkerPool::Enqueue(int priority, std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.emplace(std::make_pair(-priority, nextOrder_++), std::move(job));
  }
  wake_.notify_one();
}

void WorkerPool::ForEach(std::size_t count, const std::function<void(std::size_t)>& piece) {
  struct Shared {
    std::function<void(std::size_t)> piece;
    std::size_t count;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t done = 0;  // under mutex
  };
  // Shared ownership, with a copy of piece, because a queued helper may start after ForEach has
  // returned.
  auto shared = std::make_shared<Shared>();
  shared->piece = piece;
  shared->count = count;
  // Takes pieces until none is left; a worker that starts late finds none and never calls piece.
  auto take = [](Shared& state) {
    for (std::size_t i = state.next.fetch_add(1); i < state.count; i = state.next.fetch_add(1)) {
      state.piece(i);
      std::lock_guard lock(state.mutex);
      if (++state.done == state.count) state.finished.notify_all();
    }
  };
  // The caller counts as one runner: with 4 threads, 3 pieces need 2 helpers and 10 pieces get 4.
  // The test for zero keeps the unsigned subtraction from wrapping.
  const std::size_t helpers = std::min(count > 0 ? count - 1 : 0, threads_.size());
  for (std::size_t i = 0; i < helpers; ++i) Enqueue(0, [shared, take] { take(*shared); });
  take(*shared);
  std::unique_lock lock(shared->mutex);
  shared->finished.wait(lock, [&] { return shared->done == shared->count; });
}

void WorkerPool::RunWorker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    auto next = jobs_.begin();
    std::function<void()> job = std::move(next->second);
    jobs_.erase(next);
    ++running_;
    lock.unlock();
    job();
    // Destroys the job's captures while the mutex is free and the job still counts as running.
    job = nullptr;
    lock.lock();
    --running_;
  }
}

void WorkerPool::ReportFailure(std::exception_ptr failure) {
  engine::Log::Error("Unhandled exception in a worker job: " + base::DescribeException(failure));
}

}  // namespace hotlaunch::tasks

// A job's work split into pieces over the worker pool: every piece runs once, and a job that
// splits its work ends even when every other worker is busy.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/tasks/WorkerPool.h>
#include "tests/support/FramePump.h"

using namespace hotlaunch;

namespace {

TEST(WorkerPoolTest, ForEachRunsEveryPieceOnce) {
  engine::World world;
  tasks::WorkerPool& pool = tasks::WorkerPool::Current();
  constexpr std::size_t PIECES = 2000;
  std::vector<std::atomic<int>> runs(PIECES);
  pool.ForEach(PIECES, [&](std::size_t i) { runs[i].fetch_add(1); });
  for (std::size_t i = 0; i < PIECES; ++i) ASSERT_EQ(runs[i].load(), 1) << "piece " << i;
  pool.ForEach(0, [&](std::size_t) { ADD_FAILURE() << "no piece to run"; });
}

TEST(WorkerPoolTest, ForEachInsideAJobEndsWhileEveryOtherWorkerIsBusy) {
  engine::World world;
  tasks::WorkerPool& pool = tasks::WorkerPool::Current();
  const std::size_t others = pool.ThreadCount() - 1;
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t blocked = 0;
  bool open = false;
  // Every worker but one waits for the gate, which opens only after the splitting job is done:
  // its pieces can run on no other worker.
  for (std::size_t i = 0; i < others; ++i) {
    pool.Submit<int>(
        [&] {
          std::unique_lock lock(mutex);
          ++blocked;
          changed.notify_all();
          changed.wait(lock, [&] { return open; });
          return 0;
        },
        [](int) {});
  }
  std::atomic<std::size_t> ran{0};
  bool split = false;
  pool.Submit<std::size_t>(
      [&] {
        {
          std::unique_lock lock(mutex);
          changed.wait(lock, [&] { return blocked == others; });
        }
        pool.ForEach(64, [&](std::size_t) { ran.fetch_add(1); });
        return ran.load();
      },
      [&](std::size_t pieces) {
        split = true;
        EXPECT_EQ(pieces, 64u);
      });
  const bool done = testing_support::PumpUntil(world, [&] { return split; });
  {
    std::lock_guard lock(mutex);
    open = true;
  }
  changed.notify_all();
  ASSERT_TRUE(done);
  EXPECT_EQ(ran.load(), 64u);
  ASSERT_TRUE(testing_support::PumpUntil(world, [&] { return pool.PendingCount() == 0; }));
}

}  // namespace

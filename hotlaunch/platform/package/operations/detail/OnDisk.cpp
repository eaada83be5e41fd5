/*
 * Runs blocking disk work away from the awaiting coroutine, through the cache's serial queue or,
 * without a cache, on the worker pool.
 */
#include <hotlaunch/platform/package/operations/detail/OnDisk.h>

#include <hotlaunch/platform/package/cache/CacheStore.h>
#include <hotlaunch/platform/tasks/Scheduler.h>
#include <hotlaunch/platform/tasks/WorkerPool.h>

namespace hotlaunch::package::detail {

tasks::Task<> OnDisk(std::shared_ptr<CacheStore> cache, std::function<void()> work) {
  if (cache) {
    tasks::CompletionSource<> done;
    // The callback completes its own copy of done, which ends the wait of the coroutine below.
    cache->RunSerial(std::move(work), [done]() mutable { done.SetResult(); });
    tasks::Task<> waiting = done.GetTask();
    co_await waiting;
    co_return;
  }
  tasks::Task<int> running = tasks::WorkerPool::Current().Run<int>(std::function<int()>([work = std::move(work)] {
    work();
    return 0;
  }));
  co_await running;
}

}  // namespace hotlaunch::package::detail

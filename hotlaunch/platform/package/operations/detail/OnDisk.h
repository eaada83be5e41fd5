#pragma once

#include <functional>
#include <memory>

#include <hotlaunch/platform/tasks/Task.h>

namespace hotlaunch::package {
class CacheStore;
}

namespace hotlaunch::package::detail {

/// Runs blocking disk work on a worker: in order with the cache's other disk work when there is
/// a cache.
tasks::Task<> OnDisk(std::shared_ptr<CacheStore> cache, std::function<void()> work);

}  // namespace hotlaunch::package::detail

#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/tasks/Task.h>

namespace hotlaunch::package::detail {

/// GETs the addresses in order until one answers: its body, or what each address answered.
tasks::Task<base::Result<std::string>> FetchFirst(std::vector<std::string> urls, int timeoutSeconds,
                                                  std::size_t maxBytes);

/// The address with a time stamp in its query, so that no cache on the way answers it.
std::string WithTimeTicks(std::string url);

}  // namespace hotlaunch::package::detail

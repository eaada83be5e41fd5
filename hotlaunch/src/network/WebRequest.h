#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include <hotlaunch/platform/tasks/Task.h>
#include <hotlaunch/src/network/TaskableAccessResult.h>

namespace hotlaunch {

/// The launcher's own plain HTTP requests: the app metadata, the version file and the
/// forced-update address. Keeps no state between calls.
class WebRequest {
 public:
  /// A request that has not completed this long after it was sent is aborted as a failure.
  static constexpr std::chrono::seconds TIMEOUT{10};
  /// The largest reply kept: the replies are small JSON records and a version text, and a longer
  /// one is refused before it fills memory.
  static constexpr std::size_t MAX_BODY_BYTES = std::size_t{1} << 20;

  /// GETs url (certificates verified, http and https only) and finishes on the main thread. Never
  /// raises: a 200 gives the body and no error; another 2xx gives the body and the network-error
  /// text; every failure gives no content and "Exception: " + the HTTP stack's error text.
  static tasks::Task<TaskableAccessResult> Request(std::string url);
};

}  // namespace hotlaunch

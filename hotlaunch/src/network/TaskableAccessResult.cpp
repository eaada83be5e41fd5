#include <hotlaunch/src/network/TaskableAccessResult.h>

#include <hotlaunch/platform/engine/Log.h>

namespace hotlaunch {

TaskableAccessResult::TaskableAccessResult(std::optional<std::string> result, std::int64_t httpCode,
                                           const std::exception* ex)
    : content(std::move(result)) {
  if (ex != nullptr) {
    const auto* traced = dynamic_cast<const TracedError*>(ex);
    engine::Log::Error("Server Error StackTrace" + (traced != nullptr ? traced->StackTrace() : std::string()));
    error = std::string("Exception: ") + ex->what();
  } else if (httpCode != 200) {
    error = NETWORK_ERROR;
  }
}

}  // namespace hotlaunch

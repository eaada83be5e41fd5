#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace hotlaunch {

/// A failure that carries the stack trace its origin could give (possibly none). Failures made
/// from an HTTP error text, not raised anywhere, have an empty trace.
class TracedError : public std::runtime_error {
 public:
  explicit TracedError(const std::string& message, std::string stackTrace = {})
      : std::runtime_error(message), stackTrace_(std::move(stackTrace)) {}
  const std::string& StackTrace() const { return stackTrace_; }

 private:
  std::string stackTrace_;
};

/// The result of every plain HTTP GET of the launcher. An empty error means success; callers
/// decide by error alone and then read content. The status code is not kept.
class TaskableAccessResult {
 public:
  /// The error of a request that succeeded with a status other than 200.
  static constexpr const char* NETWORK_ERROR = "Sorry, There has been a Network error! Please try again";

  /// With ex given: logs "Server Error StackTrace" followed by ex's stack trace at error level and
  /// sets error to "Exception: " + ex's message, whatever httpCode is. Otherwise a code other than
  /// 200 sets error to NETWORK_ERROR, and 200 leaves it none.
  TaskableAccessResult(std::optional<std::string> result, std::int64_t httpCode, const std::exception* ex);

  /// The response body; none when the request failed.
  std::optional<std::string> content;
  /// None or empty on success; otherwise a message for the log.
  std::optional<std::string> error;

  /// True when error is neither none nor empty.
  bool hasError() const { return error.has_value() && !error->empty(); }
};

}  // namespace hotlaunch

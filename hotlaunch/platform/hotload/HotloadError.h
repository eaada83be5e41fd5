#pragma once

#include <stdexcept>
#include <string>

namespace hotlaunch::hotload {

/// A failure of the hot-load runtime that ends what the caller was doing: a type or method that the
/// module does not declare, a result that is not an awaitable task, a method that threw.
class HotloadError : public std::runtime_error {
 public:
  explicit HotloadError(const std::string& message) : std::runtime_error(message) {}
};

/// A module method threw; the message names the method and carries the original message.
class InvocationError : public HotloadError {
 public:
  explicit InvocationError(const std::string& message) : HotloadError(message) {}
};

}  // namespace hotlaunch::hotload

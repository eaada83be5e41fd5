#pragma once

#include <string>
#include <string_view>

#include <hotlaunch/platform/base/Exception.h>
#include <hotlaunch/platform/engine/Log.h>

namespace hotlaunch::engine {

/// Runs one callback of game code. An exception of any type is written to the error log as
/// "Exception in <callbackName>: <what it says>" and goes no further, as in any engine.
template <class Callback>
void RunContained(std::string_view callbackName, Callback&& callback) {
  try {
    callback();
  } catch (...) {
    Log::Error("Exception in " + std::string(callbackName) + ": " + base::DescribeCurrentException());
  }
}

}  // namespace hotlaunch::engine

#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <hotlaunch/platform/base/Result.h>
#include "tools/StaticFileServer.h"

namespace hotlaunch::tools {

/// A folder served on a free loopback port from a thread of its own, for as long as it lives.
class LoopbackFileServer {
 public:
  /// Serves root; a filter, when given, may answer a request in place of its file.
  explicit LoopbackFileServer(std::filesystem::path root, RequestFilter filter = {});
  ~LoopbackFileServer();
  LoopbackFileServer(const LoopbackFileServer&) = delete;
  LoopbackFileServer& operator=(const LoopbackFileServer&) = delete;

  /// Starts listening on 127.0.0.1; an error text when it cannot.
  [[nodiscard]] base::Status Start();
  /// "http://127.0.0.1:PORT", once started.
  std::string BaseUrl() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace hotlaunch::tools

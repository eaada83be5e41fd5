#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <hotlaunch/base/Result.h>

namespace httplib {
class Server;
}

namespace hotlaunch::tools {

/// The file under root that a request path names, or nothing for a path that could leave root.
std::optional<std::filesystem::path> ResolveUnderRoot(const std::filesystem::path& root, const std::string& requestPath);

/// Serves the files under root (a canonical folder) for every GET, with Range support; query
/// strings are ignored and paths that could leave root are answered with 404.
void ServeStaticFiles(httplib::Server& server, std::filesystem::path root);

/// A folder served on a free loopback port from a thread of its own, for as long as it lives.
class LoopbackFileServer {
 public:
  explicit LoopbackFileServer(std::filesystem::path root);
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

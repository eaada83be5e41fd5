#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <hotlaunch/platform/base/Result.h>

namespace hotlaunch::tools {

/// What every connection of a static file server is held to. The defaults are what ships.
struct StaticServerLimits {
  /// The request line and its headers together, blank line included.
  std::size_t headerBytes = 16 * 1024;
  /// Header lines of one request.
  std::size_t headerCount = 64;
  /// From a request's first byte to the end of its headers.
  std::chrono::milliseconds headerTime{10'000};
  /// A kept-alive (or new) connection that sends nothing for this long is closed.
  std::chrono::milliseconds idleTime{5'000};
  /// An answer whose reader takes nothing for this long is abandoned.
  std::chrono::milliseconds sendTime{30'000};
  /// Open connections from one client address; past it, that client's longest-waiting idle or
  /// unfinished connection is closed to make room.
  std::size_t connectionsPerClient = 64;
  /// Open connections in all, with the same rule past it.
  std::size_t connections = 1024;
};

/// An answer a request filter gives in place of the file.
struct FilteredAnswer {
  int status = 500;
  std::string body;
};

/// Looks at a request's path before the file is served; an answer takes the request over.
using RequestFilter = std::function<std::optional<FilteredAnswer>(const std::string& path)>;

/// The file under root that a request path names, or nothing for a path that could leave root.
std::optional<std::filesystem::path> ResolveUnderRoot(const std::filesystem::path& root,
                                                      const std::string& requestPath);

/// An HTTP/1.1 server of the regular files under one folder, for GET and HEAD with single byte
/// ranges, on one event-loop thread: a hostile or slow client costs one bounded connection, never
/// a worker. Query strings are ignored; a path that could leave the folder is answered with 404.
class StaticFileServer {
 public:
  /// Serves root (made canonical at Bind) under the given limits.
  explicit StaticFileServer(std::filesystem::path root, RequestFilter filter = {}, StaticServerLimits limits = {});
  ~StaticFileServer();
  StaticFileServer(const StaticFileServer&) = delete;
  StaticFileServer& operator=(const StaticFileServer&) = delete;

  /// Listens on 127.0.0.1 at port (0 picks a free one); the port bound, or why not.
  [[nodiscard]] base::Result<int> Bind(int port);
  /// Serves until Stop; call once, after Bind.
  void Run();
  /// Makes Run return soon; callable from any thread.
  void Stop();

 private:
  struct Loop;
  std::unique_ptr<Loop> loop_;
};

}  // namespace hotlaunch::tools

/*
 * Serves the files under a root folder over HTTP and can run such a server on a loopback port in
 * the background. For each GET, ServeStaticFiles resolves the path with ResolveUnderRoot, adjusts
 * the requested ranges and streams the file from an open descriptor. LoopbackFileServer must be
 * started successfully before BaseUrl is useful, and its destructor stops the server and waits for
 * its thread.
 */
#include "tools/StaticFiles.h"

#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <thread>
#include <unistd.h>

#include <httplib.h>

namespace hotlaunch::tools {

namespace fs = std::filesystem;

// Gives the canonical path of a regular file under root, or none. The root must itself be
// canonical, as the comparison below is made component by component.
std::optional<fs::path> ResolveUnderRoot(const fs::path& root, const std::string& requestPath) {
  if (requestPath.empty() || requestPath.front() != '/') return std::nullopt;
  const std::string relative = requestPath.substr(1);
  // Refuses the root itself and any path containing two dots in a row, even inside a name such as
  // a..b.
  if (relative.empty() || relative.find("..") != std::string::npos || relative.find('\\') != std::string::npos ||
      relative.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  const fs::path path = root / relative;
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  // Checks where the path really leads. A symbolic link can point out of the root, and a request
  // for //etc/hosts makes relative absolute, which replaces root in the join above.
  const auto [rootEnd, realIt] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
  if (rootEnd != root.end()) return std::nullopt;
  if (!fs::is_regular_file(real, ec)) return std::nullopt;
  return real;
}

void ServeStaticFiles(httplib::Server& server, fs::path root) {
  server.Get(R"(/.*)", [root = std::move(root)](const httplib::Request& request, httplib::Response& response) {
    auto file = ResolveUnderRoot(root, request.path);
    if (!file) {
      response.status = 404;
      response.set_content("not found\n", "text/plain");
      return;
    }
    std::error_code sizeError;
    const auto size = fs::file_size(*file, sizeError);
    const int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
    if (sizeError || fd < 0) {
      if (fd >= 0) ::close(fd);
      response.status = 404;
      return;
    }
    // cpp-httplib 0.11 does not clamp a range to the file: fix the parsed ranges up here, and
    // answer a range that starts past the end with 416. The request object is httplib's own
    // non-const local, so adjusting it is sound.
    auto& ranges = const_cast<httplib::Request&>(request).ranges;
    // For a 100-byte file last is 99: a range 50-200 becomes 50-99, and 100-200 is answered with
    // 416. For an empty file last is -1, so every range with a start gets 416.
    const auto last = static_cast<ssize_t>(size) - 1;
    for (auto& range : ranges) {
      if (range.first >= 0 && range.first > last) {
        ::close(fd);
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(size));
        ranges.clear();
        return;
      }
      if (range.second > last) range.second = last;
    }
    // The provider runs after this handler has returned, so the descriptor is owned by the shared
    // pointer it captures and closed when the last copy goes.
    auto handle = std::shared_ptr<int>(new int(fd), [](int* owned) {
      ::close(*owned);
      delete owned;
    });
    const std::string type = file->extension() == ".version" ? "text/plain" : "application/octet-stream";
    if (size == 0) {
      // cpp-httplib takes a provider of length 0 for one without a length and waits for its end
      // for ever; an empty file is an empty body.
      response.set_content(std::string(), type);
      return;
    }
    // A provider with a length: cpp-httplib answers Range requests from it with 206.
    response.set_content_provider(
        static_cast<std::size_t>(size), type,
        [handle](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          char buffer[64 * 1024];
          while (length > 0) {
            // Reads at an explicit offset, so no file position has to be kept between calls. Zero
            // bytes here means the file has become shorter than the announced size, and the
            // transfer is broken off.
            const ssize_t got = ::pread(*handle, buffer, std::min(length, sizeof buffer), static_cast<off_t>(offset));
            if (got <= 0) return false;
            if (!sink.write(buffer, static_cast<std::size_t>(got))) return false;
            offset += static_cast<std::size_t>(got);
            length -= static_cast<std::size_t>(got);
          }
          return true;
        });
  });
}

// Held by pointer so that its address stays fixed for the server thread. The port is -1 until
// Start has bound one.
struct LoopbackFileServer::State {
  std::filesystem::path root;
  httplib::Server server;
  std::thread thread;
  int port = -1;
};

LoopbackFileServer::LoopbackFileServer(fs::path root) : state_(std::make_unique<State>()) {
  state_->root = std::move(root);
}

LoopbackFileServer::~LoopbackFileServer() {
  // Stopping comes first, because the thread sits in listen_after_bind and the join would
  // otherwise not return.
  state_->server.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

base::Status LoopbackFileServer::Start() {
  std::error_code ec;
  const fs::path root = fs::canonical(state_->root, ec);
  if (ec || !fs::is_directory(root)) return base::Error{state_->root.string() + " is not a folder"};
  ServeStaticFiles(state_->server, root);
  // Binding happens before the thread starts, so the port is known and a failure can be reported
  // to the caller.
  state_->port = state_->server.bind_to_any_port("127.0.0.1");
  if (state_->port < 0) return base::Error{"cannot listen on 127.0.0.1"};
  state_->thread = std::thread([state = state_.get()] { state->server.listen_after_bind(); });
  return {};
}

std::string LoopbackFileServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

}  // namespace hotlaunch::tools

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include <httplib.h>

#include "tools/Commands.h"
#include "tools/ToolArgs.h"

namespace {

namespace fs = std::filesystem;

/// The file under root that a request path names, or nothing for a path that could leave root.
std::optional<fs::path> Resolve(const fs::path& root, const std::string& requestPath) {
  if (requestPath.empty() || requestPath.front() != '/') return std::nullopt;
  const std::string relative = requestPath.substr(1);
  if (relative.empty() || relative.find("..") != std::string::npos || relative.find('\\') != std::string::npos ||
      relative.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  const fs::path path = root / relative;
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  const auto [rootEnd, realIt] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
  if (rootEnd != root.end()) return std::nullopt;
  if (!fs::is_regular_file(real, ec)) return std::nullopt;
  return real;
}

}  // namespace

int RunServe(int argc, char** argv) {
  tools::ToolArgs args;
  if (!args.Parse(argc, argv, {"root", "port"}) || !args.Require("serve", {"root"}) || !args.Positional().empty()) {
    std::fprintf(stderr, "usage: hotlaunch serve --root DIR [--port P]   (P = 0 picks a free port)\n");
    return 2;
  }
  auto port = args.Number("port", 8000, 0, 65535);
  if (!port) {
    std::fprintf(stderr, "hotlaunch serve: --port must be a number from 0 to 65535\n");
    return 2;
  }
  std::error_code ec;
  const fs::path root = fs::canonical(*args.Get("root"), ec);
  if (ec || !fs::is_directory(root)) {
    std::fprintf(stderr, "hotlaunch serve: %s is not a folder\n", args.Get("root")->c_str());
    return 1;
  }

  // SIGINT and SIGTERM stop the server from a thread of their own.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  httplib::Server server;
  server.set_keep_alive_max_count(100000);
  server.Get(R"(/.*)", [&root](const httplib::Request& request, httplib::Response& response) {
    auto file = Resolve(root, request.path);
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
    auto handle = std::shared_ptr<int>(new int(fd), [](int* owned) {
      ::close(*owned);
      delete owned;
    });
    const std::string type = file->extension() == ".version" ? "text/plain" : "application/octet-stream";
    // A provider with a length: cpp-httplib answers Range requests from it with 206.
    response.set_content_provider(
        static_cast<std::size_t>(size), type,
        [handle](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          char buffer[64 * 1024];
          while (length > 0) {
            const ssize_t got = ::pread(*handle, buffer, std::min(length, sizeof buffer), static_cast<off_t>(offset));
            if (got <= 0) return false;
            if (!sink.write(buffer, static_cast<std::size_t>(got))) return false;
            offset += static_cast<std::size_t>(got);
            length -= static_cast<std::size_t>(got);
          }
          return true;
        });
  });

  int bound = *port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", static_cast<int>(*port)) ? static_cast<int>(*port) : -1);
  if (bound < 0) {
    std::fprintf(stderr, "hotlaunch serve: cannot listen on 127.0.0.1:%ld\n", *port);
    return 1;
  }
  std::printf("Serving %s on http://127.0.0.1:%d/\n", root.c_str(), bound);
  std::fflush(stdout);

  std::thread stopper([&server, stopSignals] {
    int received = 0;
    sigwait(&stopSignals, &received);
    server.stop();
  });
  const bool listened = server.listen_after_bind();
  // Wake the stopper if the server ended by itself.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  return listened ? 0 : 1;
}

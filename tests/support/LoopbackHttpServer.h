#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>

namespace hotlaunch::testing_support {

/// A cpp-httplib server on 127.0.0.1 and a free port, serving on its own thread from Start() until
/// it is destroyed. Add handlers to Server() before Start().
class LoopbackHttpServer {
 public:
  /// A plain HTTP server.
  LoopbackHttpServer();
  /// An HTTPS server with the given PEM certificate and key files.
  LoopbackHttpServer(const std::string& certificateFile, const std::string& keyFile);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  httplib::Server& Server() { return *server_; }
  void Start();
  int Port() const { return port_; }
  /// "http://127.0.0.1:<port><path>" (https for a TLS server).
  std::string Url(std::string_view path) const;

 private:
  void Configure();

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = -1;
  bool tls_ = false;
};

/// A port on 127.0.0.1 on which nothing listens (it was free a moment ago).
int UnusedLoopbackPort();

/// A socket that listens on 127.0.0.1 but never accepts: connections complete in the kernel's
/// backlog and then hear nothing. Closed on destruction.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = -1;
};

}  // namespace hotlaunch::testing_support

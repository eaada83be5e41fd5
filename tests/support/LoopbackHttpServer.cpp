#include "tests/support/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "tests/support/WaitUntil.h"

namespace hotlaunch::testing_support {

namespace {

int BindLoopback(int fd) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("bind failed");
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

/// cpp-httplib listens with a backlog of 5: a burst of connections overflows it and the dropped
/// ones wait a whole SYN retransmission (a second). Listening again on the same socket raises the
/// backlog on Linux; the library does not expose its socket, so find it by its port.
void WidenBacklog(int port) {
  for (int fd = 0; fd < 4096; ++fd) {
    int listening = 0;
    socklen_t size = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening == 0) continue;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET)
      continue;
    if (ntohs(address.sin_port) == port) {
      ::listen(fd, 1024);
      return;
    }
  }
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer() : server_(std::make_unique<httplib::Server>()) { Configure(); }

LoopbackHttpServer::LoopbackHttpServer(const std::string& certificateFile, const std::string& keyFile)
    : server_(std::make_unique<httplib::SSLServer>(certificateFile.c_str(), keyFile.c_str())), tls_(true) {
  if (!server_->is_valid()) throw std::runtime_error("the TLS server rejected its certificate or key");
  Configure();
}

void LoopbackHttpServer::Configure() {
  // An idle kept-alive connection holds a server thread, and stop() waits for it; tests do not need
  // connection reuse, so each connection serves one request and says "Connection: close". The
  // keep-alive time-out is also how long a new connection may take to send its first request
  // (with 0 the server gave up after 10 ms and closed without an answer, which a loaded machine
  // or an emulator outlasts), so it stays a generous hang guard.
  server_->set_keep_alive_max_count(1);
  server_->set_keep_alive_timeout(60);
}

LoopbackHttpServer::~LoopbackHttpServer() {
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

void LoopbackHttpServer::Start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  WidenBacklog(port_);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is ignored until the accept loop runs, so wait for it.
  if (!WaitUntil([this] { return server_->is_running(); }))
    throw std::runtime_error("the loopback server did not start");
}

std::string LoopbackHttpServer::Url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

int UnusedLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int port = BindLoopback(fd);
  ::close(fd);
  return port;
}

SilentListener::SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
  port_ = BindLoopback(fd_);
  if (::listen(fd_, 16) != 0) throw std::runtime_error("listen failed");
}

SilentListener::~SilentListener() { ::close(fd_); }

}  // namespace hotlaunch::testing_support

/*
 * Drives the server process over raw loopback sockets, so that a request can be left unfinished on
 * purpose. Sixty connections send a request line and a header but not the closing blank line; one
 * more then sends a complete request and has to get its answer. The slow connections are probed
 * twice: without waiting, right after that answer, when none may be closed yet, and then with a
 * long deadline, when each must be closed by the server. The order matters, because the first
 * probe shows that the answer did not depend on dropping the slow clients.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/PackageTestKit.h"
#include "support/ScratchFolder.h"

using namespace hotlaunch;

namespace {

int PortOf(const std::string& baseUrl) { return std::stoi(baseUrl.substr(baseUrl.rfind(':') + 1)); }

// Returns a connected descriptor that the caller must close, or -1 when connect fails.
int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

/// Whether the server closes the connection (after any answer it sends) within timeoutMs.
bool ClosedByServer(int fd, int timeoutMs) {
  // The deadline is fixed once, so data that keeps arriving cannot extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd waiting{fd, POLLIN, 0};
    // With timeoutMs 0 this still polls once, a plain check of the present state. The clamp keeps
    // a passed deadline from becoming negative, which poll takes as waiting without limit.
    if (::poll(&waiting, 1, static_cast<int>(std::max<long long>(0, left.count()))) <= 0) return false;
    char buffer[1024];
    // Zero is an orderly close and a negative result an error such as a reset. Received data is
    // thrown away and the wait goes on.
    if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
  }
}

TEST(ServeCommand, AnswersWhileSixtyClientsSendTheirHeadersSlowlyAndClosesThemAfterTheHeaderTimeOut) {
  testing_support::ScratchFolder scratch;
  scratch.Write("root/a.txt", "served");
  testing_support::ServeProcess serve(scratch / "root");
  const int port = PortOf(serve.BaseUrl());

  std::vector<int> slow;
  for (int i = 0; i < 60; ++i) {
    const int fd = Connect(port);
    ASSERT_GE(fd, 0);
    const std::string start = "GET /a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n";  // and never the blank line
    ASSERT_EQ(::send(fd, start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t>(start.size()));
    slow.push_back(fd);
  }
  // A normal client is answered at once, while every slow one still waits.
  const int normal = Connect(port);
  ASSERT_GE(normal, 0);
  const std::string request = "GET /a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(normal, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string answer;
  char buffer[4096];
  pollfd waiting{normal, POLLIN, 0};
  // The request asks for Connection: close, so this reads until the server closes; 30 seconds
  // without data also end it.
  while (::poll(&waiting, 1, 30000) > 0) {
    const ssize_t got = ::recv(normal, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(normal);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  EXPECT_NE(answer.find("served"), std::string::npos);
  int closedEarly = 0;
  for (int fd : slow) closedEarly += ClosedByServer(fd, 0) ? 1 : 0;
  EXPECT_EQ(closedEarly, 0) << "the answer came only after slow clients were dropped";

  // The header time-out ends each slow connection (the deadline here only catches a hang).
  int closed = 0;
  for (int fd : slow) {
    closed += ClosedByServer(fd, 60000) ? 1 : 0;
    ::close(fd);
  }
  EXPECT_EQ(closed, 60);
}

}  // namespace

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>

#include "tests/support/HangGuard.h"
#include "tests/support/PackageTestKit.h"
#include "tests/support/ScratchFolder.h"
#include "tools/StaticFileServer.h"

using namespace hotlaunch;

namespace {

int PortOf(const std::string& baseUrl) { return std::stoi(baseUrl.substr(baseUrl.rfind(':') + 1)); }

/// A connection to 127.0.0.1:port made from the loopback address 127.0.0.<from>, so that tests
/// can stand for several clients.
int Connect(int port, int from = 1) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  source.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + static_cast<std::uint32_t>(from));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
    ::close(fd);
    return -1;
  }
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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(std::max<long long>(0, left.count()))) <= 0) return false;
    char buffer[1024];
    if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
  }
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

/// Everything the server sends until it closes the connection (or the hang guard ends the wait).
std::string ReadUntilClosed(int fd) {
  std::string answer;
  char buffer[4096];
  pollfd waiting{fd, POLLIN, 0};
  const int timeoutMs = static_cast<int>(std::chrono::milliseconds(testing_support::HANG_GUARD).count());
  while (::poll(&waiting, 1, timeoutMs) > 0) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  return answer;
}

/// One complete GET on a fresh connection from 127.0.0.<from>; the whole answer.
std::string Get(int port, const std::string& path, int from = 1, const std::string& extraHeaders = {}) {
  const int fd = Connect(port, from);
  if (fd < 0) return "cannot connect";
  SendAll(fd, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extraHeaders + "\r\n");
  std::string answer = ReadUntilClosed(fd);
  ::close(fd);
  return answer;
}

/// A hostile or broken client, and what the server must do with it.
struct HostileCase {
  const char* name;
  /// What the client sends once connected; it then sends nothing more and keeps its side open.
  std::string sends;
  /// The start of the server's answer before it closes the connection; empty: closed unanswered.
  std::string answerStart;
};

std::vector<HostileCase> HostileCases() {
  const tools::StaticServerLimits limits;
  std::string manyHeaders = "GET /a.txt HTTP/1.1\r\n";
  for (std::size_t i = 0; i <= limits.headerCount; ++i) manyHeaders += "X-Filler-" + std::to_string(i) + ": 1\r\n";
  manyHeaders += "\r\n";
  const std::string request = "GET /a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  return {
      {"an endless header line", "GET /a.txt HTTP/1.1\r\nX-Long: " + std::string(4 * limits.headerBytes, 'x'),
       "HTTP/1.1 431"},
      {"endless header lines",
       "GET /a.txt HTTP/1.1\r\n" +
           [&] {
             std::string lines;
             while (lines.size() < 4 * limits.headerBytes) lines += "X-Line: 1\r\n";
             return lines;
           }(),
       "HTTP/1.1 431"},
      {"one header too many", manyHeaders, "HTTP/1.1 431"},
      {"headers that never end", "GET /a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n", ""},
      {"nothing at all", "", ""},
      {"a request, then an idle kept-alive connection", request, "HTTP/1.1 200"},
      {"a request with a body", "GET /a.txt HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 413"},
      {"a chunked request body", "GET /a.txt HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 413"},
      {"a malformed request line", "GARBAGE\r\n\r\n", "HTTP/1.1 400"},
      {"a header line without a colon", "GET /a.txt HTTP/1.1\r\nno colon here\r\n\r\n", "HTTP/1.1 400"},
      {"a method other than GET or HEAD", "POST /a.txt HTTP/1.1\r\n\r\n", "HTTP/1.1 405"},
      {"a bad escape in the path", "GET /a%zz.txt HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
  };
}

// Every hostile client is held to its limit and ends with the answer its row names: the header
// size and count, the header time, the idle time of a new or kept-alive connection.
TEST(ServeCommand, HoldsEachHostileClientToItsLimit) {
  testing_support::ScratchFolder scratch;
  scratch.Write("root/a.txt", "served");
  testing_support::ServeProcess serve(scratch / "root");
  const int port = PortOf(serve.BaseUrl());
  const auto cases = HostileCases();
  std::vector<int> sockets;
  for (const auto& row : cases) {
    const int fd = Connect(port);
    ASSERT_GE(fd, 0) << row.name;
    // A sender the server stops reading may fill the socket's buffers: what is sent is enough.
    const int flags = MSG_NOSIGNAL | MSG_DONTWAIT;
    std::string_view left = row.sends;
    while (!left.empty()) {
      const ssize_t sent = ::send(fd, left.data(), left.size(), flags);
      if (sent <= 0) break;
      left.remove_prefix(static_cast<std::size_t>(sent));
    }
    sockets.push_back(fd);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string answer = ReadUntilClosed(sockets[i]);
    ::close(sockets[i]);
    if (cases[i].answerStart.empty()) {
      EXPECT_TRUE(answer.empty()) << cases[i].name << ": " << answer;
    } else {
      EXPECT_TRUE(answer.starts_with(cases[i].answerStart)) << cases[i].name << ": " << answer.substr(0, 200);
    }
  }
  EXPECT_TRUE(Get(port, "/a.txt").starts_with("HTTP/1.1 200"));
}

// 200 hostile connections from four clients (slow headers, silent, idle after a request) stay open
// while a real client's request is answered at once.
TEST(ServeCommand, AnswersWhileTwoHundredHostileConnectionsAreOpen) {
  testing_support::ScratchFolder scratch;
  scratch.Write("root/a.txt", "served");
  testing_support::ServeProcess serve(scratch / "root");
  const int port = PortOf(serve.BaseUrl());
  const auto cases = HostileCases();
  std::vector<int> hostile;
  for (int i = 0; i < 200; ++i) {
    const int fd = Connect(port, 2 + i % 4);
    ASSERT_GE(fd, 0);
    const std::string sends[] = {"GET /a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n", "",
                                 "GET /a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"};
    ASSERT_TRUE(SendAll(fd, sends[i % 3]));
    hostile.push_back(fd);
  }
  const std::string answer = Get(port, "/a.txt");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  EXPECT_NE(answer.find("served"), std::string::npos);
  // The kept-alive ones have had their answer; no hostile connection was closed to make room.
  int closedEarly = 0;
  for (int fd : hostile) {
    char buffer[4096];
    while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 0) > 0 && ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) == 0) ++closedEarly;
  }
  EXPECT_EQ(closedEarly, 0);
  for (int fd : hostile) ::close(fd);
}

// One client past its share of connections loses its longest-waiting idle one, and its new
// request is still answered.
TEST(ServeCommand, MakesRoomForANewRequestOfAClientPastItsShare) {
  testing_support::ScratchFolder scratch;
  scratch.Write("root/a.txt", "served");
  testing_support::ServeProcess serve(scratch / "root");
  const int port = PortOf(serve.BaseUrl());
  const tools::StaticServerLimits limits;
  std::vector<int> idle;
  for (std::size_t i = 0; i < limits.connectionsPerClient + 20; ++i) {
    const int fd = Connect(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, "GET /a.txt HTTP/1.1\r\n"));
    idle.push_back(fd);
  }
  const std::string answer = Get(port, "/a.txt");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  // The oldest went first: the first twenty-one (twenty, then one for the real request) are closed.
  for (std::size_t i = 0; i < 21; ++i) EXPECT_TRUE(ClosedByServer(idle[i], 60000)) << i;
  for (int fd : idle) ::close(fd);
}

TEST(ServeCommand, AnswersRangesHeadAndMissingFiles) {
  testing_support::ScratchFolder scratch;
  scratch.Write("root/a.txt", "0123456789");
  scratch.Write("root/empty.bin", "");
  scratch.Write("root/sub dir/b.bin", "bee");
  std::string large(300 * 1024, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 % 251);
  scratch.Write("root/large.bin", large);
  testing_support::ServeProcess serve(scratch / "root");
  const int port = PortOf(serve.BaseUrl());
  struct Row {
    const char* path;
    const char* headers;
    const char* statusLine;
    std::string body;
  };
  const Row rows[] = {
      {"/a.txt", "", "HTTP/1.1 200", "0123456789"},
      {"/a.txt?t=123", "", "HTTP/1.1 200", "0123456789"},
      {"/a.txt", "Range: bytes=3-5\r\n", "HTTP/1.1 206", "345"},
      {"/a.txt", "Range: bytes=7-\r\n", "HTTP/1.1 206", "789"},
      {"/a.txt", "Range: bytes=-2\r\n", "HTTP/1.1 206", "89"},
      {"/a.txt", "Range: bytes=8-100\r\n", "HTTP/1.1 206", "89"},
      {"/a.txt", "Range: bytes=10-\r\n", "HTTP/1.1 416", ""},
      {"/a.txt", "Range: bytes=1-2,4-5\r\n", "HTTP/1.1 200", "0123456789"},
      {"/empty.bin", "", "HTTP/1.1 200", ""},
      {"/sub%20dir/b.bin", "", "HTTP/1.1 200", "bee"},
      {"/large.bin", "", "HTTP/1.1 200", large},
      {"/large.bin", "Range: bytes=100000-\r\n", "HTTP/1.1 206", large.substr(100000)},
      {"/missing.bin", "", "HTTP/1.1 404", "not found\n"},
      {"/../a.txt", "", "HTTP/1.1 404", "not found\n"},
      {"/%2e%2e/a.txt", "", "HTTP/1.1 404", "not found\n"},
      {"/", "", "HTTP/1.1 404", "not found\n"},
  };
  for (const auto& row : rows) {
    const std::string answer = Get(port, row.path, 1, row.headers);
    EXPECT_TRUE(answer.starts_with(row.statusLine)) << row.path << " " << row.headers << answer.substr(0, 200);
    const auto headEnd = answer.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos) << row.path;
    EXPECT_TRUE(answer.substr(headEnd + 4) == row.body) << row.path << " " << row.headers;
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(row.body.size()) + "\r\n"), std::string::npos)
        << row.path;
  }
  // HEAD names the length and sends no body; a small body leaves with its headers.
  const int fd = Connect(port);
  ASSERT_TRUE(SendAll(fd, "HEAD /large.bin HTTP/1.1\r\nConnection: close\r\n\r\n"));
  const std::string head = ReadUntilClosed(fd);
  ::close(fd);
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;
  EXPECT_NE(head.find("Content-Length: " + std::to_string(large.size())), std::string::npos);
}

// Two requests sent together on one kept-alive connection get both answers, in order.
TEST(ServeCommand, AnswersPipelinedRequestsInOrder) {
  testing_support::ScratchFolder scratch;
  scratch.Write("root/a.txt", "first");
  scratch.Write("root/b.txt", "second");
  testing_support::ServeProcess serve(scratch / "root");
  const int fd = Connect(PortOf(serve.BaseUrl()));
  ASSERT_TRUE(SendAll(fd, "GET /a.txt HTTP/1.1\r\n\r\nGET /b.txt HTTP/1.1\r\nConnection: close\r\n\r\n"));
  const std::string answer = ReadUntilClosed(fd);
  ::close(fd);
  const auto first = answer.find("first");
  const auto second = answer.find("second");
  ASSERT_NE(first, std::string::npos) << answer;
  ASSERT_NE(second, std::string::npos) << answer;
  EXPECT_LT(first, second);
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

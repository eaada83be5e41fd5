#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <hotlaunch/platform/base/Directory.h>
#include "tools/FileResponder.h"
#include "tools/HttpAnswer.h"
#include "tools/StaticFileServer.h"

namespace hotlaunch::tools {

/// One client connection of a static file server, on its event loop: it reads a request head
/// within the limits, sends the answer (a file's bytes through sendfile), takes the next request
/// of a kept-alive connection, and after its last answer drops what the client still sends until
/// the client closes. Each call does what the socket allows now and never blocks.
class ServerConnection {
 public:
  using Clock = std::chrono::steady_clock;

  /// A connection on socket, already registered with the loop's epoll for input.
  ServerConnection(base::files::UniqueFd socket, std::uint32_t client, int epoll, const StaticServerLimits& limits,
                   const FileResponder& responder);

  /// Waits for a request (the next one, or the first), under the idle or the header time limit.
  void WaitForRequest(Clock::time_point now);
  /// Does what the socket's events allow; false when the connection is done and is to be closed.
  [[nodiscard]] bool Serve(std::uint32_t events);

  std::uint32_t Client() const { return client_; }
  /// Whether an answer is under way (such a connection is never evicted).
  bool Answering() const { return answering_; }
  /// When the connection began to wait in its present state: the longest waiting is evicted first.
  Clock::time_point WaitingSince() const { return waitingSince_; }
  /// Past this moment the connection is closed.
  Clock::time_point Deadline() const { return deadline_; }

 private:
  bool Read();
  void TakeRequest();
  void Start(HttpAnswer answer);
  bool Write();
  bool SendOutput(bool& progressed);
  bool SendFile(bool& progressed);
  bool EndAnswer(Clock::time_point now);
  bool Linger();
  void SetInterest(std::uint32_t events);

  base::files::UniqueFd socket_;
  std::uint32_t client_ = 0;
  int epoll_ = -1;
  const StaticServerLimits& limits_;
  const FileResponder& responder_;
  std::string input_;
  /// Headers, and a small body with them, still to send.
  std::string output_;
  std::size_t outputSent_ = 0;
  /// A large body still to send from this file.
  base::files::UniqueFd file_;
  off_t fileOffset_ = 0;
  std::uint64_t fileLeft_ = 0;
  bool closeAfterAnswer_ = false;
  bool answering_ = false;
  /// Whether the client has closed its side of the connection.
  bool peerClosed_ = false;
  /// Whether the last answer is out and what still arrives is dropped until the client closes.
  bool lingering_ = false;
  std::size_t lingered_ = 0;
  /// Whether the current request has begun to arrive.
  bool requestStarted_ = false;
  Clock::time_point deadline_;
  Clock::time_point waitingSince_;
};

}  // namespace hotlaunch::tools

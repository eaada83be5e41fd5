#include "tools/ServerConnection.h"

#include <sys/epoll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <algorithm>
#include <cerrno>

namespace hotlaunch::tools {

namespace {

/// Bytes taken from a socket in one read.
constexpr std::size_t READ_CHUNK = 4096;
/// After its last answer a connection is closed for sending and what the client still sends is
/// read and dropped for up to this long and this much, so that closing does not reset the
/// connection before the client has read the answer.
constexpr std::chrono::milliseconds LINGER_TIME{2'000};
constexpr std::size_t LINGER_BYTES = 256 * 1024;

bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

}  // namespace

ServerConnection::ServerConnection(base::files::UniqueFd socket, std::uint32_t client, int epoll,
                                   const StaticServerLimits& limits, const FileResponder& responder)
    : socket_(std::move(socket)), client_(client), epoll_(epoll), limits_(limits), responder_(responder) {}

void ServerConnection::WaitForRequest(Clock::time_point now) {
  answering_ = false;
  requestStarted_ = !input_.empty();
  waitingSince_ = now;
  deadline_ = now + (requestStarted_ ? limits_.headerTime : limits_.idleTime);
  SetInterest(EPOLLIN);
}

void ServerConnection::SetInterest(std::uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.fd = socket_.Get();
  ::epoll_ctl(epoll_, EPOLL_CTL_MOD, socket_.Get(), &event);
}

bool ServerConnection::Serve(std::uint32_t events) {
  if ((events & EPOLLERR) != 0 || ((events & EPOLLHUP) != 0 && answering_)) return false;
  if (lingering_) return Linger();
  if (!answering_ && !Read()) return false;
  return !answering_ || Write();
}

void ServerConnection::Start(HttpAnswer answer) {
  output_ = answer.Text();
  outputSent_ = 0;
  file_ = std::move(answer.file);
  fileOffset_ = static_cast<off_t>(answer.fileOffset);
  fileLeft_ = file_ ? answer.fileLength : 0;
  closeAfterAnswer_ = answer.close || peerClosed_;
  answering_ = true;
  const auto now = Clock::now();
  waitingSince_ = now;
  deadline_ = now + limits_.sendTime;
}

/// Answers the first whole request in the input; one too large for the limits, or malformed, is
/// answered with its fault and ends the connection.
void ServerConnection::TakeRequest() {
  const auto end = input_.find("\r\n\r\n");
  if (end == std::string::npos) {
    if (input_.size() >= limits_.headerBytes) Start(HttpAnswer::Fault(431));
    return;
  }
  const std::size_t headLength = end + 4;
  if (headLength > limits_.headerBytes) {
    Start(HttpAnswer::Fault(431));
    return;
  }
  HttpRequest request;
  switch (ParseRequestHead(std::string_view(input_.data(), end + 2), limits_.headerCount, request)) {
    case HeaderFault::Malformed:
      Start(HttpAnswer::Fault(400));
      return;
    case HeaderFault::TooMany:
      Start(HttpAnswer::Fault(431));
      return;
    case HeaderFault::None:
      break;
  }
  input_.erase(0, headLength);
  Start(responder_.Answer(request));
}

/// Reads what the client sent, up to one head past the limit; false when the connection is done.
bool ServerConnection::Read() {
  char buffer[READ_CHUNK];
  for (;;) {
    const std::size_t room = limits_.headerBytes + 1 - std::min(input_.size(), limits_.headerBytes + 1);
    if (room == 0) break;
    const ssize_t got = ::recv(socket_.Get(), buffer, std::min(room, sizeof buffer), 0);
    if (got > 0) {
      if (!requestStarted_) {
        requestStarted_ = true;
        deadline_ = Clock::now() + limits_.headerTime;
      }
      input_.append(buffer, static_cast<std::size_t>(got));
      if (input_.find("\r\n\r\n") != std::string::npos) break;
      continue;
    }
    if (got == 0 && input_.find("\r\n\r\n") != std::string::npos) {
      // The client sent its request and closed its side: it is answered, then closed.
      peerClosed_ = true;
      break;
    }
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
    if (errno == EINTR) continue;
    break;
  }
  TakeRequest();
  return true;
}

/// Sends what it can of the headers and small body; false when the connection broke.
bool ServerConnection::SendOutput(bool& progressed) {
  while (outputSent_ < output_.size()) {
    const ssize_t sent =
        ::send(socket_.Get(), output_.data() + outputSent_, output_.size() - outputSent_, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (WouldBlock()) return true;
      return false;
    }
    outputSent_ += static_cast<std::size_t>(sent);
    progressed = true;
  }
  return true;
}

/// Sends what it can of a large body; false when the connection broke or the file shrank under us.
bool ServerConnection::SendFile(bool& progressed) {
  while (fileLeft_ > 0) {
    const ssize_t sent =
        ::sendfile(socket_.Get(), file_.Get(), &fileOffset_, std::min<std::uint64_t>(fileLeft_, 1 << 20));
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (WouldBlock()) return true;
      return false;
    }
    if (sent == 0) return false;
    fileLeft_ -= static_cast<std::uint64_t>(sent);
    progressed = true;
  }
  return true;
}

/// Sends what it can of the answer under way; false when the connection is done.
bool ServerConnection::Write() {
  bool progressed = false;
  if (!SendOutput(progressed)) return false;
  if (outputSent_ == output_.size() && !SendFile(progressed)) return false;
  const auto now = Clock::now();
  if (progressed) deadline_ = now + limits_.sendTime;
  if (outputSent_ < output_.size() || fileLeft_ > 0) {
    SetInterest(EPOLLOUT);
    return true;
  }
  return EndAnswer(now);
}

/// The answer is out: linger before closing, or take the next request; false when the
/// connection is done.
bool ServerConnection::EndAnswer(Clock::time_point now) {
  file_ = base::files::UniqueFd();
  output_.clear();
  outputSent_ = 0;
  if (closeAfterAnswer_) {
    if (peerClosed_) return false;
    ::shutdown(socket_.Get(), SHUT_WR);
    answering_ = false;
    lingering_ = true;
    waitingSince_ = now;
    deadline_ = now + LINGER_TIME;
    SetInterest(EPOLLIN);
    return Linger();
  }
  WaitForRequest(now);
  // A request pipelined behind the last one is answered now.
  if (!input_.empty()) {
    TakeRequest();
    if (answering_) return Write();
  }
  return true;
}

/// Drops what the client still sends after the last answer; false once it closed or sent too much.
bool ServerConnection::Linger() {
  char buffer[READ_CHUNK];
  for (;;) {
    const ssize_t got = ::recv(socket_.Get(), buffer, sizeof buffer, 0);
    if (got > 0) {
      lingered_ += static_cast<std::size_t>(got);
      if (lingered_ <= LINGER_BYTES) continue;
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else if (got < 0 && WouldBlock()) {
      return true;
    }
    return false;
  }
}

}  // namespace hotlaunch::tools

#include "tools/StaticFileServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace hotlaunch::tools {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

/// A body up to this size is read and sent in the same write as its headers, so that a small
/// answer leaves in one segment; a larger one follows its headers through sendfile.
constexpr std::size_t SMALL_BODY_BYTES = 64 * 1024;
/// How often the loop looks for connections past their deadlines.
constexpr std::chrono::milliseconds DEADLINE_SCAN{200};
/// Bytes taken from a socket in one read.
constexpr std::size_t READ_CHUNK = 4096;
/// After its last answer a connection is closed for sending and what the client still sends is
/// read and dropped for up to this long and this much, so that closing does not reset the
/// connection before the client has read the answer.
constexpr std::chrono::milliseconds LINGER_TIME{2'000};
constexpr std::size_t LINGER_BYTES = 256 * 1024;

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

/// The path part of a request target, percent-decoded; nothing for a malformed escape.
std::optional<std::string> DecodedPath(std::string_view target) {
  target = target.substr(0, target.find_first_of("?#"));
  std::string path;
  path.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] != '%') {
      path.push_back(target[i]);
      continue;
    }
    if (i + 2 >= target.size() || !std::isxdigit(static_cast<unsigned char>(target[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(target[i + 2]))) {
      return std::nullopt;
    }
    path.push_back(static_cast<char>(std::stoi(std::string(target.substr(i + 1, 2)), nullptr, 16)));
    i += 2;
  }
  return path;
}

std::optional<std::uint64_t> ParseDecimal(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

/// The byte range a Range header asks of a file of size bytes.
struct RangeAnswer {
  enum class Kind { Whole, Part, Unsatisfiable } kind = Kind::Whole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

/// A single "bytes=" range is served as a part; a malformed or multiple range is ignored (the whole
/// file is served, as HTTP allows), and a range that starts past the end is unsatisfiable.
RangeAnswer ParseRange(std::string_view header, std::uint64_t size) {
  RangeAnswer whole;
  header = Trimmed(header);
  if (!header.starts_with("bytes=")) return whole;
  std::string_view spec = Trimmed(header.substr(6));
  if (spec.find(',') != std::string_view::npos) return whole;
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  const std::string_view from = Trimmed(spec.substr(0, dash));
  const std::string_view to = Trimmed(spec.substr(dash + 1));
  RangeAnswer answer{RangeAnswer::Kind::Part};
  if (from.empty()) {
    const auto suffix = ParseDecimal(to);
    if (!suffix) return whole;
    if (*suffix == 0 || size == 0) return {RangeAnswer::Kind::Unsatisfiable};
    answer.first = size - std::min(*suffix, size);
    answer.last = size - 1;
    return answer;
  }
  const auto first = ParseDecimal(from);
  if (!first) return whole;
  std::optional<std::uint64_t> last;
  if (!to.empty()) {
    last = ParseDecimal(to);
    if (!last || *last < *first) return whole;
  }
  if (*first >= size) return {RangeAnswer::Kind::Unsatisfiable};
  answer.first = *first;
  answer.last = last ? std::min(*last, size - 1) : size - 1;
  return answer;
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Content Too Large";
    case 416:
      return "Range Not Satisfiable";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

/// One parsed request: what the server needs of it and nothing more.
struct Request {
  std::string method;
  std::string path;
  std::string range;
  bool keepAlive = true;
  bool hasBody = false;
};

/// Why a request's headers cannot be taken.
enum class HeaderFault { None, Malformed, TooMany };

HeaderFault ParseRequest(std::string_view head, Request& request) {
  const auto lineEnd = head.find("\r\n");
  const std::string_view line = head.substr(0, lineEnd);
  const auto firstSpace = line.find(' ');
  const auto secondSpace = firstSpace == std::string_view::npos ? firstSpace : line.find(' ', firstSpace + 1);
  if (secondSpace == std::string_view::npos) return HeaderFault::Malformed;
  request.method = std::string(line.substr(0, firstSpace));
  const std::string_view target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  const std::string_view version = line.substr(secondSpace + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return HeaderFault::Malformed;
  request.keepAlive = version == "HTTP/1.1";
  auto path = DecodedPath(target);
  if (!path) return HeaderFault::Malformed;
  request.path = std::move(*path);
  return HeaderFault::None;
}

}  // namespace

std::optional<fs::path> ResolveUnderRoot(const fs::path& root, const std::string& requestPath) {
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

struct StaticFileServer::Loop {
  /// One client connection and the answer it is being sent.
  struct Connection {
    int socket = -1;
    std::uint32_t client = 0;
    std::string input;
    /// Headers, and a small body with them, still to send.
    std::string output;
    std::size_t outputSent = 0;
    /// A large body still to send from this file.
    int file = -1;
    off_t fileOffset = 0;
    std::uint64_t fileLeft = 0;
    bool closeAfterAnswer = false;
    bool answering = false;
    /// Whether the client has closed its side of the connection.
    bool peerClosed = false;
    /// Whether the last answer is out and what still arrives is dropped until the client closes.
    bool lingering = false;
    std::size_t lingered = 0;
    /// Whether the current request has begun to arrive.
    bool requestStarted = false;
    Clock::time_point deadline;
    /// When the connection began to wait in its present state: the longest waiting goes first.
    Clock::time_point waitingSince;
  };

  fs::path root;
  RequestFilter filter;
  StaticServerLimits limits;
  int epoll = -1;
  int listener = -1;
  int wake = -1;
  std::unordered_map<int, Connection> connections;
  std::unordered_map<std::uint32_t, std::size_t> perClient;

  ~Loop() {
    for (auto& [fd, connection] : connections) {
      if (connection.file >= 0) ::close(connection.file);
      ::close(fd);
    }
    if (listener >= 0) ::close(listener);
    if (wake >= 0) ::close(wake);
    if (epoll >= 0) ::close(epoll);
  }

  void Close(int fd) {
    auto found = connections.find(fd);
    if (found == connections.end()) return;
    if (found->second.file >= 0) ::close(found->second.file);
    if (auto count = perClient.find(found->second.client); count != perClient.end() && --count->second == 0) {
      perClient.erase(count);
    }
    ::epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    connections.erase(found);
  }

  /// Closes the connection (of client, or of anyone when client is none) that has waited longest
  /// without an answer under way; false when every one is being answered.
  bool EvictWaiting(std::optional<std::uint32_t> client) {
    int victim = -1;
    Clock::time_point oldest = Clock::time_point::max();
    for (const auto& [fd, connection] : connections) {
      if (connection.answering || (client && connection.client != *client)) continue;
      if (connection.waitingSince < oldest) {
        oldest = connection.waitingSince;
        victim = fd;
      }
    }
    if (victim < 0) return false;
    Close(victim);
    return true;
  }

  void Accept() {
    for (;;) {
      sockaddr_in address{};
      socklen_t length = sizeof address;
      const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;  // EAGAIN, or a connection that went away, or out of descriptors: try later
      const std::uint32_t client = address.sin_addr.s_addr;
      if ((perClient[client] >= limits.connectionsPerClient && !EvictWaiting(client)) ||
          (connections.size() >= limits.connections && !EvictWaiting(std::nullopt))) {
        if (perClient[client] == 0) perClient.erase(client);
        ::close(fd);
        continue;
      }
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.fd = fd;
      if (::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
        if (perClient[client] == 0) perClient.erase(client);
        ::close(fd);
        continue;
      }
      Connection& connection = connections[fd];
      connection.socket = fd;
      connection.client = client;
      ++perClient[client];
      WaitForRequest(connection, Clock::now());
    }
  }

  void WaitForRequest(Connection& connection, Clock::time_point now) {
    connection.answering = false;
    connection.requestStarted = !connection.input.empty();
    connection.waitingSince = now;
    connection.deadline = now + (connection.requestStarted ? limits.headerTime : limits.idleTime);
    SetInterest(connection, EPOLLIN);
  }

  void SetInterest(Connection& connection, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.fd = connection.socket;
    ::epoll_ctl(epoll, EPOLL_CTL_MOD, connection.socket, &event);
  }

  /// Queues a short answer without a file and closes after it.
  void AnswerFault(Connection& connection, int status) {
    const std::string body = std::string(Reason(status)) + "\n";
    StartAnswer(connection, status, "text/plain", body, {}, true, false);
  }

  void StartAnswer(Connection& connection, int status, std::string_view type, std::string_view body,
                   std::string_view extraHeaders, bool close, bool headOnly, std::uint64_t contentLength = UINT64_MAX) {
    const std::uint64_t length = contentLength == UINT64_MAX ? body.size() : contentLength;
    std::string& out = connection.output;
    out.clear();
    out.reserve(256 + body.size());
    out += "HTTP/1.1 ";
    out += std::to_string(status);
    out += ' ';
    out += Reason(status);
    out += "\r\nContent-Type: ";
    out += type;
    out += "\r\nContent-Length: ";
    out += std::to_string(length);
    out += "\r\nAccept-Ranges: bytes\r\n";
    out += extraHeaders;
    if (close) out += "Connection: close\r\n";
    out += "\r\n";
    if (!headOnly) out += body;
    connection.outputSent = 0;
    connection.closeAfterAnswer = close || connection.peerClosed;
    connection.answering = true;
    const auto now = Clock::now();
    connection.waitingSince = now;
    connection.deadline = now + limits.sendTime;
  }

  void AnswerRequest(Connection& connection, const Request& request) {
    const bool headOnly = request.method == "HEAD";
    const bool close = !request.keepAlive;
    if (request.method != "GET" && !headOnly) {
      StartAnswer(connection, 405, "text/plain", "method not allowed\n", "Allow: GET, HEAD\r\n", true, false);
      return;
    }
    if (request.hasBody) {
      StartAnswer(connection, 413, "text/plain", "a request body is not taken\n", {}, true, false);
      return;
    }
    if (filter) {
      if (auto answer = filter(request.path)) {
        StartAnswer(connection, answer->status, "text/plain", answer->body, {}, close, headOnly);
        return;
      }
    }
    const auto file = ResolveUnderRoot(root, request.path);
    const int fd = file ? ::open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1;
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
      if (fd >= 0) ::close(fd);
      StartAnswer(connection, 404, "text/plain", "not found\n", {}, close, headOnly);
      return;
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    const std::string type = file->extension() == ".version" ? "text/plain" : "application/octet-stream";
    RangeAnswer range;
    if (!request.range.empty()) range = ParseRange(request.range, size);
    if (range.kind == RangeAnswer::Kind::Unsatisfiable) {
      ::close(fd);
      StartAnswer(connection, 416, "text/plain", {}, "Content-Range: bytes */" + std::to_string(size) + "\r\n", close,
                  headOnly);
      return;
    }
    const std::uint64_t first = range.kind == RangeAnswer::Kind::Part ? range.first : 0;
    const std::uint64_t length = range.kind == RangeAnswer::Kind::Part ? range.last - range.first + 1 : size;
    const int status206 = range.kind == RangeAnswer::Kind::Part ? 206 : 200;
    const std::string contentRange = range.kind == RangeAnswer::Kind::Part
                                         ? "Content-Range: bytes " + std::to_string(range.first) + "-" +
                                               std::to_string(range.last) + "/" + std::to_string(size) + "\r\n"
                                         : std::string();
    if (headOnly || length == 0) {
      ::close(fd);
      StartAnswer(connection, status206, type, {}, contentRange, close, true, length);
      return;
    }
    if (length <= SMALL_BODY_BYTES) {
      std::string body(length, '\0');
      std::size_t got = 0;
      while (got < length) {
        const ssize_t read = ::pread(fd, body.data() + got, length - got, static_cast<off_t>(first + got));
        if (read <= 0) break;
        got += static_cast<std::size_t>(read);
      }
      ::close(fd);
      if (got < length) {
        // The file shrank under us: what was promised cannot be sent.
        AnswerFault(connection, 500);
        return;
      }
      StartAnswer(connection, status206, type, body, contentRange, close, false);
      return;
    }
    StartAnswer(connection, status206, type, {}, contentRange, close, true, length);
    connection.file = fd;
    connection.fileOffset = static_cast<off_t>(first);
    connection.fileLeft = length;
  }

  /// Parses every whole request in the input and answers the first; false when the connection
  /// was closed.
  bool TakeRequest(Connection& connection) {
    const auto end = connection.input.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (connection.input.size() >= limits.headerBytes) {
        AnswerFault(connection, 431);
        return true;
      }
      return true;
    }
    const std::size_t headLength = end + 4;
    if (headLength > limits.headerBytes) {
      AnswerFault(connection, 431);
      return true;
    }
    const std::string_view head(connection.input.data(), end + 2);
    Request request;
    if (ParseRequest(head, request) != HeaderFault::None) {
      AnswerFault(connection, 400);
      return true;
    }
    std::size_t lines = 0;
    std::size_t position = head.find("\r\n") + 2;
    while (position < head.size()) {
      const auto lineEnd = head.find("\r\n", position);
      const std::string_view line = head.substr(position, lineEnd - position);
      position = lineEnd + 2;
      if (++lines > limits.headerCount) {
        AnswerFault(connection, 431);
        return true;
      }
      const auto colon = line.find(':');
      if (colon == std::string_view::npos) {
        AnswerFault(connection, 400);
        return true;
      }
      const std::string_view name = line.substr(0, colon);
      const std::string_view value = Trimmed(line.substr(colon + 1));
      if (EqualsIgnoringCase(name, "Range")) {
        request.range = std::string(value);
      } else if (EqualsIgnoringCase(name, "Connection")) {
        if (EqualsIgnoringCase(value, "close")) request.keepAlive = false;
        if (EqualsIgnoringCase(value, "keep-alive")) request.keepAlive = true;
      } else if (EqualsIgnoringCase(name, "Transfer-Encoding") ||
                 (EqualsIgnoringCase(name, "Content-Length") && value != "0")) {
        request.hasBody = true;
      }
    }
    connection.input.erase(0, headLength);
    AnswerRequest(connection, request);
    return true;
  }

  /// Reads what the client sent; false when the connection was closed.
  bool Read(Connection& connection) {
    if (connection.answering) return true;
    char buffer[READ_CHUNK];
    for (;;) {
      const std::size_t room = limits.headerBytes + 1 - std::min(connection.input.size(), limits.headerBytes + 1);
      if (room == 0) break;
      const ssize_t got = ::recv(connection.socket, buffer, std::min(room, sizeof buffer), 0);
      if (got > 0) {
        if (!connection.requestStarted) {
          connection.requestStarted = true;
          connection.deadline = Clock::now() + limits.headerTime;
        }
        connection.input.append(buffer, static_cast<std::size_t>(got));
        if (connection.input.find("\r\n\r\n") != std::string::npos) break;
        continue;
      }
      if (got == 0 && connection.input.find("\r\n\r\n") != std::string::npos) {
        // The client sent its request and closed its side: it is answered, then closed.
        connection.peerClosed = true;
        break;
      }
      if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        Close(connection.socket);
        return false;
      }
      if (errno == EINTR) continue;
      break;
    }
    TakeRequest(connection);
    return true;
  }

  /// Sends what it can of the answer under way; false when the connection was closed.
  bool Write(Connection& connection) {
    bool progressed = false;
    while (connection.outputSent < connection.output.size()) {
      const ssize_t sent = ::send(connection.socket, connection.output.data() + connection.outputSent,
                                  connection.output.size() - connection.outputSent, MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        Close(connection.socket);
        return false;
      }
      connection.outputSent += static_cast<std::size_t>(sent);
      progressed = true;
    }
    if (connection.outputSent == connection.output.size()) {
      while (connection.fileLeft > 0) {
        const ssize_t sent = ::sendfile(connection.socket, connection.file, &connection.fileOffset,
                                        std::min<std::uint64_t>(connection.fileLeft, 1 << 20));
        if (sent < 0) {
          if (errno == EINTR) continue;
          if (errno == EAGAIN || errno == EWOULDBLOCK) break;
          Close(connection.socket);
          return false;
        }
        if (sent == 0) {  // the file shrank under us
          Close(connection.socket);
          return false;
        }
        connection.fileLeft -= static_cast<std::uint64_t>(sent);
        progressed = true;
      }
    }
    const auto now = Clock::now();
    if (progressed) connection.deadline = now + limits.sendTime;
    if (connection.outputSent < connection.output.size() || connection.fileLeft > 0) {
      SetInterest(connection, EPOLLOUT);
      return true;
    }
    // The answer is out.
    if (connection.file >= 0) {
      ::close(connection.file);
      connection.file = -1;
    }
    connection.output.clear();
    connection.outputSent = 0;
    if (connection.closeAfterAnswer) {
      if (connection.peerClosed) {
        Close(connection.socket);
        return false;
      }
      ::shutdown(connection.socket, SHUT_WR);
      connection.answering = false;
      connection.lingering = true;
      connection.waitingSince = now;
      connection.deadline = now + LINGER_TIME;
      SetInterest(connection, EPOLLIN);
      return Linger(connection);
    }
    WaitForRequest(connection, now);
    // A request pipelined behind the last one is answered now.
    if (!connection.input.empty()) {
      TakeRequest(connection);
      if (connection.answering) return Write(connection);
    }
    return true;
  }

  /// Drops what the client still sends after the last answer; false once the connection is closed.
  bool Linger(Connection& connection) {
    char buffer[READ_CHUNK];
    for (;;) {
      const ssize_t got = ::recv(connection.socket, buffer, sizeof buffer, 0);
      if (got > 0) {
        connection.lingered += static_cast<std::size_t>(got);
        if (connection.lingered <= LINGER_BYTES) continue;
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return true;
      }
      Close(connection.socket);
      return false;
    }
  }

  void Serve(int fd, std::uint32_t events) {
    auto found = connections.find(fd);
    if (found == connections.end()) return;
    Connection& connection = found->second;
    if ((events & EPOLLERR) != 0 || ((events & EPOLLHUP) != 0 && connection.answering)) {
      Close(fd);
      return;
    }
    if (connection.lingering) {
      Linger(connection);
      return;
    }
    if (!connection.answering && !Read(connection)) return;
    if (connection.answering) Write(connection);
  }

  void CloseExpired() {
    const auto now = Clock::now();
    std::vector<int> expired;
    for (const auto& [fd, connection] : connections) {
      if (connection.deadline <= now) expired.push_back(fd);
    }
    for (int fd : expired) Close(fd);
  }
};

StaticFileServer::StaticFileServer(fs::path root, RequestFilter filter, StaticServerLimits limits)
    : loop_(std::make_unique<Loop>()) {
  loop_->epoll = ::epoll_create1(EPOLL_CLOEXEC);
  loop_->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (loop_->epoll >= 0 && loop_->wake >= 0) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = loop_->wake;
    ::epoll_ctl(loop_->epoll, EPOLL_CTL_ADD, loop_->wake, &event);
  }
  loop_->root = std::move(root);
  loop_->filter = std::move(filter);
  loop_->limits = limits;
}

StaticFileServer::~StaticFileServer() = default;

base::Result<int> StaticFileServer::Bind(int port) {
  std::error_code ec;
  const fs::path root = fs::canonical(loop_->root, ec);
  if (ec || !fs::is_directory(root)) return base::Error{loop_->root.string() + " is not a folder"};
  loop_->root = root;
  loop_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (loop_->epoll < 0 || loop_->wake < 0 || loop_->listener < 0) {
    return base::Error{std::string("cannot set up a listening socket: ") + std::strerror(errno)};
  }
  const int on = 1;
  ::setsockopt(loop_->listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(loop_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(loop_->listener, SOMAXCONN) != 0) {
    return base::Error{"cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno)};
  }
  socklen_t length = sizeof address;
  ::getsockname(loop_->listener, reinterpret_cast<sockaddr*>(&address), &length);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = loop_->listener;
  ::epoll_ctl(loop_->epoll, EPOLL_CTL_ADD, loop_->listener, &event);
  return static_cast<int>(ntohs(address.sin_port));
}

void StaticFileServer::Run() {
  // A client that goes away while a body is sent through sendfile raises SIGPIPE in this thread;
  // kept pending, the write fails with EPIPE instead.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  Loop& loop = *loop_;
  auto nextScan = Clock::now() + DEADLINE_SCAN;
  std::vector<epoll_event> events(256);
  for (;;) {
    const int ready = ::epoll_wait(loop.epoll, events.data(), static_cast<int>(events.size()),
                                   static_cast<int>(DEADLINE_SCAN.count()));
    for (int i = 0; i < ready; ++i) {
      const int fd = events[i].data.fd;
      if (fd == loop.wake) return;
      if (fd == loop.listener) {
        loop.Accept();
      } else {
        loop.Serve(fd, events[i].events);
      }
    }
    if (const auto now = Clock::now(); now >= nextScan) {
      loop.CloseExpired();
      nextScan = now + DEADLINE_SCAN;
    }
  }
}

void StaticFileServer::Stop() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(loop_->wake, &one, sizeof one);
}

}  // namespace hotlaunch::tools

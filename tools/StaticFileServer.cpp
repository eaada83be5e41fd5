/*
 * Runs an HTTP file server on one thread around epoll. The constructor creates the epoll and wake
 * descriptors, Bind adds the loopback listener, and Run then hands each event to Accept or to the
 * connection that owns the descriptor. Connections are held to a limit per client and one in
 * total, with waiting ones evicted to make room, and are closed once past their deadlines. The
 * maps belong to the thread in Run; Stop touches only the wake descriptor, which is how another
 * thread ends the loop.
 */
#include "tools/StaticFileServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "tools/FileResponder.h"
#include "tools/ServerConnection.h"

namespace hotlaunch::tools {

namespace fs = std::filesystem;

namespace {

using Clock = ServerConnection::Clock;

/// How often the loop looks for connections past their deadlines.
constexpr std::chrono::milliseconds DEADLINE_SCAN{200};

}  // namespace

/// The event loop: the listening socket, the connections it accepted and their counts per
/// client, and the deadlines that end a connection.
struct StaticFileServer::Loop {
  FileResponder responder;
  StaticServerLimits limits;
  int epoll = -1;
  int listener = -1;
  int wake = -1;
  // Keyed by the socket's descriptor, the same number epoll hands back in event.data.fd. The
  // connections keep references to limits and responder above, so both must outlive them.
  std::unordered_map<int, ServerConnection> connections;
  // Open connections by IPv4 address, in network byte order. An entry is dropped when its count
  // reaches zero, so the map does not grow with every address ever seen.
  std::unordered_map<std::uint32_t, std::size_t> perClient;

  ~Loop() {
    connections.clear();
    if (listener >= 0) ::close(listener);
    if (wake >= 0) ::close(wake);
    if (epoll >= 0) ::close(epoll);
  }

  // The count is lowered first because it needs the connection's client, and epoll lets go of the
  // descriptor before the erase destroys the connection that owns it. A descriptor not in the map
  // is ignored.
  void Close(int fd) {
    auto found = connections.find(fd);
    if (found == connections.end()) return;
    if (auto count = perClient.find(found->second.Client()); count != perClient.end() && --count->second == 0) {
      perClient.erase(count);
    }
    ::epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
    connections.erase(found);
  }

  /// Closes the connection (of client, or of anyone when client is none) that has waited longest
  /// without an answer under way; false when every one is being answered.
  bool EvictWaiting(std::optional<std::uint32_t> client) {
    int victim = -1;
    Clock::time_point oldest = Clock::time_point::max();
    for (const auto& [fd, connection] : connections) {
      if (connection.Answering() || (client && connection.Client() != *client)) continue;
      if (connection.WaitingSince() < oldest) {
        oldest = connection.WaitingSince();
        victim = fd;
      }
    }
    if (victim < 0) return false;
    Close(victim);
    return true;
  }

  /// Whether a new connection of client finds room, after evicting a waiting one where needed.
  bool MakeRoomFor(std::uint32_t client) {
    // The client's own limit comes first, because evicting one of its connections also frees a
    // place in the total. With the default limits, a client at 64 while the total is 1024 loses
    // its longest-waiting connection; the total drops to 1023 and no other client is touched. If
    // all 64 are being answered, the newcomer is refused.
    return (perClient[client] < limits.connectionsPerClient || EvictWaiting(client)) &&
           (connections.size() < limits.connections || EvictWaiting(std::nullopt));
  }

  void Accept() {
    // Accepts until the queue is empty, so a burst of clients does not need one epoll_wait per
    // connection.
    for (;;) {
      sockaddr_in address{};
      socklen_t length = sizeof address;
      base::files::UniqueFd socket(
          ::accept4(listener, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!socket) return;  // EAGAIN, or a connection that went away, or out of descriptors: try later
      const std::uint32_t client = address.sin_addr.s_addr;
      // Read before the socket is moved into the map, since the number is also the key there.
      const int fd = socket.Get();
      if (!MakeRoomFor(client) || !Register(fd)) {
        // The lookup with [] in MakeRoomFor creates a zero entry for an unknown client; it is
        // removed when the connection is refused. The socket closes itself at the end of this
        // pass.
        if (perClient[client] == 0) perClient.erase(client);
        continue;
      }
      auto [added, inserted] = connections.try_emplace(fd, std::move(socket), client, epoll, limits, responder);
      ++perClient[client];
      added->second.WaitForRequest(Clock::now());
    }
  }

  bool Register(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    return ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0;
  }

  void Serve(int fd, std::uint32_t events) {
    auto found = connections.find(fd);
    // An earlier event of the same batch may have evicted this connection, so a missing descriptor
    // is normal here.
    if (found != connections.end() && !found->second.Serve(events)) Close(fd);
  }

  void CloseExpired() {
    const auto now = Clock::now();
    // Collected first, because Close erases from the map and would invalidate the iterator of the
    // loop over it.
    std::vector<int> expired;
    for (const auto& [fd, connection] : connections) {
      if (connection.Deadline() <= now) expired.push_back(fd);
    }
    for (int fd : expired) Close(fd);
  }
};

StaticFileServer::StaticFileServer(fs::path root, RequestFilter filter, StaticServerLimits limits)
    : loop_(std::make_unique<Loop>()) {
  loop_->epoll = ::epoll_create1(EPOLL_CLOEXEC);
  loop_->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // A constructor has no result to return, so a failed descriptor stays negative here and Bind
  // reports it.
  if (loop_->epoll >= 0 && loop_->wake >= 0) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = loop_->wake;
    ::epoll_ctl(loop_->epoll, EPOLL_CTL_ADD, loop_->wake, &event);
  }
  loop_->responder.root = std::move(root);
  loop_->responder.filter = std::move(filter);
  loop_->limits = limits;
}

StaticFileServer::~StaticFileServer() = default;

base::Result<int> StaticFileServer::Bind(int port) {
  std::error_code ec;
  const fs::path root = fs::canonical(loop_->responder.root, ec);
  if (ec || !fs::is_directory(root)) return base::Error{loop_->responder.root.string() + " is not a folder"};
  loop_->responder.root = root;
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
  // Reads the address back, because with port 0 the system has only now chosen the number that is
  // returned.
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
    // The timeout wakes the loop every 200 ms even without traffic, so silent connections still
    // meet their deadlines. On an error ready is -1 and the loop over events does nothing.
    const int ready = ::epoll_wait(loop.epoll, events.data(), static_cast<int>(events.size()),
                                   static_cast<int>(DEADLINE_SCAN.count()));
    for (int i = 0; i < ready; ++i) {
      const int fd = events[i].data.fd;
      // The wake counter is not read back, so it stays set and a later Run would return at its
      // first wait.
      if (fd == loop.wake) return;
      if (fd == loop.listener) {
        loop.Accept();
      } else {
        loop.Serve(fd, events[i].events);
      }
    }
    // Under steady traffic epoll_wait returns early, so the clock decides when to scan, at most
    // once per 200 ms rather than on each pass.
    if (const auto now = Clock::now(); now >= nextScan) {
      loop.CloseExpired();
      nextScan = now + DEADLINE_SCAN;
    }
  }
}

void StaticFileServer::Stop() {
  // An eventfd takes exactly eight bytes and adds them to its counter. The counter keeps the
  // value, so a Stop that comes before Run is not lost.
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(loop_->wake, &one, sizeof one);
}

}  // namespace hotlaunch::tools

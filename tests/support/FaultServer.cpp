/*
 * Runs a small HTTP/1.1 server on the loopback address, plain or over TLS, that can spoil its
 * replies on demand. One thread accepts connections and gives each a worker, which reads one
 * request, takes the path's next scripted Reply, plays it out in Answer and closes. Bodies,
 * scripts and counters are shared with the test thread under one mutex, which is not held while
 * bytes are sent. Stopping needs a flag, a wake pipe, a condition variable and socket shutdowns
 * together, because threads may be waiting in different places.
 */
#include "tests/support/FaultServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <memory>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <zlib.h>

#include <hotlaunch/platform/base/Files.h>

using namespace hotlaunch;

namespace hotlaunch::testing_support {

namespace {

// Bounds what is buffered for a request whose blank line does not come. The size is tested before
// each read, so the last read may go past it by less than 4096 bytes.
constexpr std::size_t MAX_REQUEST_BYTES = 64 * 1024;
// 2^50 bytes, announced as a length by EnormousLength but never sent.
constexpr std::int64_t PETABYTE = std::int64_t{1} << 50;
/// The longest a reply that waits for the client (never answer, stall) holds its connection.
constexpr auto LONGEST_HOLD = std::chrono::seconds(60);

const char* ReasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 307:
      return "Temporary Redirect";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

std::string Lower(std::string text) {
  // The parameter is unsigned char because tolower is undefined for negative values other than
  // EOF.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

/// A gzip stream of zeros; made once per size, since deflating hundreds of megabytes takes a moment.
const std::string& GzipOfZeros(std::size_t count) {
  static std::mutex mutex;
  static std::map<std::size_t, std::string> made;
  // The lock is held while the stream is made, so a second caller for the same size waits for the
  // finished bytes. The returned reference outlives the lock because map entries do not move when
  // others are added.
  std::lock_guard lock(mutex);
  auto [it, added] = made.try_emplace(count);
  if (!added) return it->second;
  z_stream stream{};
  // 15 is the largest window size, and adding 16 tells zlib to write a gzip wrapper.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  const std::string zeros(1 << 20, '\0');
  char out[1 << 16];
  std::size_t left = count;
  int flush = Z_NO_FLUSH;
  // With 2.5 MiB the pieces are 1, 1 and 0.5 MiB; the third brings left to 0 and selects Z_FINISH.
  // The test comes last so that a count of 0 still yields a complete gzip stream.
  do {
    const std::size_t piece = std::min(left, zeros.size());
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    stream.avail_in = static_cast<uInt>(piece);
    left -= piece;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    // A completely filled output buffer means deflate may hold more, so it is called again until
    // it leaves room.
    do {
      stream.next_out = reinterpret_cast<Bytef*>(out);
      stream.avail_out = sizeof out;
      deflate(&stream, flush);
      it->second.append(out, sizeof out - stream.avail_out);
    } while (stream.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&stream);
  return it->second;
}

}  // namespace

// --- replies ---

Reply Reply::Status(int status) {
  Reply reply;
  reply.kind = Kind::Status;
  reply.status = status;
  return reply;
}

Reply Reply::ResetMidBody(std::optional<std::size_t> bytesBeforeReset) {
  // With no count given the optional stays empty, and Answer resets after half of the bytes it
  // would have sent.
  Reply reply;
  reply.kind = Kind::ResetMidBody;
  reply.bytesBeforeFault = bytesBeforeReset;
  return reply;
}

Reply Reply::EarlyClose(std::optional<std::size_t> bytesBeforeClose) {
  // With no count given, Answer leaves out just the last byte.
  Reply reply;
  reply.kind = Kind::EarlyClose;
  reply.bytesBeforeFault = bytesBeforeClose;
  return reply;
}

Reply Reply::Trickle(std::chrono::milliseconds perByte) {
  Reply reply;
  reply.kind = Kind::Trickle;
  reply.interval = perByte;
  return reply;
}

Reply Reply::Pieces(std::size_t pieceBytes, std::chrono::milliseconds perPiece) {
  Reply reply;
  reply.kind = Kind::Pieces;
  // A piece of 0 bytes would keep the sending loop in Answer from advancing.
  reply.pieceBytes = std::max<std::size_t>(1, pieceBytes);
  reply.interval = perPiece;
  return reply;
}

Reply Reply::Stall(std::size_t bytesBeforeStall) {
  Reply reply;
  reply.kind = Kind::Stall;
  reply.bytesBeforeFault = bytesBeforeStall;
  return reply;
}

Reply Reply::NeverAnswer() {
  Reply reply;
  reply.kind = Kind::NeverAnswer;
  return reply;
}

Reply Reply::LyingLength(std::int64_t lengthError) {
  // The error is added to the announced length only. For a 100-byte body, +10 announces 110 and
  // leaves the client waiting for bytes that do not come, while -10 announces 90 and sends 100.
  Reply reply;
  reply.kind = Kind::LyingLength;
  reply.lengthError = lengthError;
  return reply;
}

Reply Reply::Redirect(std::string location, int status) {
  Reply reply;
  reply.kind = Kind::Redirect;
  reply.status = status;
  reply.location = std::move(location);
  return reply;
}

Reply Reply::EndlessBody() {
  Reply reply;
  reply.kind = Kind::EndlessBody;
  return reply;
}

Reply Reply::CaptivePortal() {
  Reply reply;
  reply.kind = Kind::CaptivePortal;
  return reply;
}

Reply Reply::GzipBomb(std::size_t zeros) {
  Reply reply;
  reply.kind = Kind::GzipBomb;
  // This is the size after decompression; the bytes sent are far fewer.
  reply.bombBytes = zeros;
  return reply;
}

Reply Reply::EnormousLength() {
  Reply reply;
  reply.kind = Kind::EnormousLength;
  return reply;
}

Reply Reply::FlippedByte() {
  Reply reply;
  reply.kind = Kind::FlippedByte;
  return reply;
}

Reply Reply::LongerBody() {
  Reply reply;
  reply.kind = Kind::LongerBody;
  return reply;
}

Reply Reply::IgnoreRange() {
  Reply reply;
  reply.kind = Kind::IgnoreRange;
  return reply;
}

// --- one connection ---

/// A socket, with TLS on it when the server speaks TLS. Writes report whether the client still
/// takes bytes.
class FaultServer::Connection {
 public:
  // Neither handle is owned here: Serve frees the SSL object and closes the descriptor after
  // Finish.
  Connection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

  int Fd() const { return fd_; }

  long Read(char* buffer, std::size_t size) {
    // Both branches give 0 or less for an ended or failed connection, so callers need one test.
    if (ssl_ != nullptr) return SSL_read(ssl_, buffer, static_cast<int>(size));
    return ::recv(fd_, buffer, size, 0);
  }

  bool Write(std::string_view bytes) {
    // A call may take only some of the bytes, so the rest is offered again until nothing is left
    // or a call fails.
    while (!bytes.empty()) {
      long sent = 0;
      if (ssl_ != nullptr) {
        // The cap of 1 MiB keeps the size within the int that SSL_write takes.
        sent = SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
      } else {
        sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      }
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  /// Ends the connection with a TCP reset instead of the usual close.
  void ResetOnClose() { reset_ = true; }

  /// Whether the client still holds its end open.
  bool PeerOpen() {
    // Only a hang-up or an error can make this poll return nonzero, since unread data is not asked
    // for. With a timeout of 0 the answer comes at once.
    pollfd poller{fd_, POLLRDHUP, 0};
    return ::poll(&poller, 1, 0) == 0;
  }

  /// Closes the connection: a reset when asked for, else TLS close_notify, FIN, and a short drain
  /// so that unread bytes of the client do not turn the close into a reset.
  void Finish() {
    if (reset_) {
      // Lingering switched on with a time of 0 makes the later close send a reset and drop unsent
      // data.
      linger hard{1, 0};
      ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      // Returns before any shutdown, so that neither close_notify nor FIN reaches the client ahead
      // of the reset.
      return;
    }
    // close_notify has to go out while the sending side is still open, hence before SHUT_WR.
    if (ssl_ != nullptr) SSL_shutdown(ssl_);
    ::shutdown(fd_, SHUT_WR);
    char scrap[4096];
    // The drain is bounded: at most 20 waits of 50 ms, one second in all.
    for (int i = 0; i < 20; ++i) {
      pollfd poller{fd_, POLLIN, 0};
      if (::poll(&poller, 1, 50) <= 0) break;
      if (::recv(fd_, scrap, sizeof scrap, 0) <= 0) break;
    }
  }

 private:
  int fd_;
  SSL* ssl_;
  bool reset_ = false;
};

// --- the server ---

FaultServer::FaultServer(std::filesystem::path root) : FaultServer(Options{std::move(root), std::nullopt, 0}) {}

FaultServer::FaultServer(Options options) : options_(std::move(options)) {
  std::signal(SIGPIPE, SIG_IGN);  // a TLS write to a client that left must fail, not kill the tests
  if (options_.tls) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr || SSL_CTX_use_certificate_chain_file(context, options_.tls->certificateFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, options_.tls->keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
      // The destructor does not run when the constructor throws, so the context is released here.
      if (context != nullptr) SSL_CTX_free(context);
      throw std::runtime_error("fault server: the TLS certificate or key was refused");
    }
    tlsContext_ = context;
  }
  // The port and the wake pipe must exist before the accept thread starts, because its first poll
  // uses them.
  Listen(options_.port);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

FaultServer::~FaultServer() {
  // The flag goes first because the threads woken below test it. The byte ends the accept loop's
  // poll, the socket shutdowns end blocked reads and writes, and the notification ends a Pause.
  stopping_ = true;
  const char wake = 1;
  [[maybe_unused]] const auto written = ::write(wakeWrite_, &wake, 1);
  {
    // Pairs with the second test of stopping_ in AcceptLoop: a new socket is either already in the
    // set and shut down here, or its connection is refused there.
    std::lock_guard lock(mutex_);
    for (int fd : openSockets_) ::shutdown(fd, SHUT_RDWR);
  }
  // Having held the mutex after setting the flag means a thread in Pause has either seen the flag
  // or is already waiting, so this wake-up cannot be missed.
  stopped_.notify_all();
  // The accept thread is the one that changes workers_, so once it has ended the list can be
  // walked without the lock. The lock must not be held while joining, since workers take it to
  // finish.
  acceptThread_.join();
  for (const std::unique_ptr<Worker>& worker : workers_) worker->thread.join();
  ::close(listener_);
  ::close(wakeRead_);
  ::close(wakeWrite_);
  // Workers create their SSL objects from this context, so it is released only after they have
  // been joined.
  if (tlsContext_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(tlsContext_));
}

void FaultServer::Listen(int port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Lets a fixed port be bound again while old connections on it are still in TIME_WAIT.
  const int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free one; getsockname below then tells which, and BaseUrl
  // reports it.
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 256) != 0) {
    ::close(listener_);
    throw std::runtime_error("fault server: cannot listen on 127.0.0.1:" + std::to_string(port));
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("fault server: pipe failed");
  wakeRead_ = pipeFds[0];
  wakeWrite_ = pipeFds[1];
}

void FaultServer::AcceptLoop() {
  while (!stopping_) {
    pollfd pollers[2] = {{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    // There is no time limit on the wait. An interrupted poll returns -1 and goes back to the test
    // of the flag.
    if (::poll(pollers, 2, -1) <= 0) continue;
    // The pipe is examined before the listener, so a stop wins over a connection that is waiting
    // as well.
    if ((pollers[1].revents & POLLIN) != 0) break;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      break;
    }
    openSockets_.insert(fd);
    // Finished workers are joined as new ones start, so a long test does not pile up threads.
    std::erase_if(workers_, [](const std::unique_ptr<Worker>& worker) {
      // A worker sets done after Serve, when it no longer needs the mutex. Joining only such
      // workers keeps this thread, which holds the mutex, from waiting for one that wants it.
      if (!worker->done) return false;
      worker->thread.join();
      return true;
    });
    auto worker = std::make_unique<Worker>();
    // The worker lives on the heap, so this pointer stays valid when the vector grows and moves
    // its unique_ptrs.
    Worker* slot = worker.get();
    worker->thread = std::thread([this, fd, slot] {
      Serve(fd);
      slot->done = true;
    });
    workers_.push_back(std::move(worker));
  }
}

void FaultServer::Serve(int fd) {
  // A client that vanishes mid-request must not hold a worker for long.
  timeval tenSeconds{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tenSeconds, sizeof tenSeconds);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tenSeconds, sizeof tenSeconds);
  SSL* ssl = nullptr;
  bool handshaken = true;
  if (tlsContext_ != nullptr) {
    ssl = SSL_new(static_cast<SSL_CTX*>(tlsContext_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      // No request is read after a failed handshake, but the descriptor and the SSL object still
      // go through the clean-up below.
      handshaken = false;
      ++failedHandshakes_;
      ERR_clear_error();
    }
  }
  if (handshaken) {
    Connection connection(fd, ssl);
    std::string request;
    char buffer[4096];
    // The blank line may be split between two reads, so the whole text is searched each time.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < MAX_REQUEST_BYTES) {
      const long got = connection.Read(buffer, sizeof buffer);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    const auto headerEnd = request.find("\r\n\r\n");
    if (headerEnd != std::string::npos) {
      const auto lineEnd = request.find("\r\n");
      const std::string line = request.substr(0, lineEnd);
      // For "GET /a.bin?v=2 HTTP/1.1" the spaces are at 3 and 14, so the target is the 10
      // characters from 4 on.
      const auto firstSpace = line.find(' ');
      const auto secondSpace = line.find(' ', firstSpace + 1);
      std::string range;
      std::string acceptEncoding;
      std::size_t position = lineEnd + 2;
      while (position < headerEnd) {
        // For the last header this finds headerEnd itself, because the blank line starts with the
        // same two characters. A request without headers starts past headerEnd and skips the loop.
        const auto end = request.find("\r\n", position);
        const std::string header = request.substr(position, end - position);
        position = end + 2;
        const auto colon = header.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = Lower(header.substr(0, colon));
        std::string value = header.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        if (name == "range") range = value;
        if (name == "accept-encoding") acceptEncoding = value;
      }
      // A request line with fewer than two spaces gets no reply, only the close.
      if (firstSpace != std::string::npos && secondSpace != std::string::npos) {
        Answer(connection, line.substr(firstSpace + 1, secondSpace - firstSpace - 1), range, acceptEncoding);
      }
    }
    connection.Finish();
  }
  {
    std::lock_guard lock(mutex_);
    // The descriptor leaves the set before it is closed. Afterwards the system may give the same
    // number to a new connection, which this erase would then remove.
    openSockets_.erase(fd);
  }
  if (ssl != nullptr) SSL_free(ssl);
  ::close(fd);
}

void FaultServer::Answer(Connection& connection, const std::string& target, const std::string& range,
                         const std::string& acceptEncoding) {
  // The query is cut off, so "/a?v=1" and "/a?v=2" share one script and one set of counters.
  const std::string path = target.substr(0, target.find('?'));
  Reply reply;
  {
    std::lock_guard lock(mutex_);
    PathState& state = paths_[path];
    ++state.requests;
    if (!range.empty()) ++state.rangeRequests;
    state.acceptEncoding = acceptEncoding;
    if (!state.script.empty()) {
      // The last reply repeats. With two replies, requests 1, 2 and 3 take indexes 0, 1 and min(2,
      // 1) = 1.
      reply = state.script[std::min(state.next, state.script.size() - 1)];
      ++state.next;
    }
  }
  using Kind = Reply::Kind;

  auto head = [&](int status, const std::vector<std::string>& headers) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + ReasonOf(status) + "\r\n";
    for (const std::string& header : headers) text += header + "\r\n";
    // Each connection carries one request, and for a reply without a length the close is what ends
    // the body.
    text += "Connection: close\r\n\r\n";
    return connection.Write(text);
  };
  auto length = [](std::int64_t bytes) { return "Content-Length: " + std::to_string(bytes); };
  auto holdWhileOpen = [&](std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    // The hold ends when the time is up, the client leaves or the server stops, whichever comes
    // first; the client is looked at every 20 ms.
    while (std::chrono::steady_clock::now() < end && connection.PeerOpen()) {
      if (!Pause(std::chrono::milliseconds(20))) return;
    }
  };

  switch (reply.kind) {
    case Kind::Status: {
      const std::string text = "status " + std::to_string(reply.status) + "\n";
      if (head(reply.status, {"Content-Type: text/plain", length(static_cast<std::int64_t>(text.size()))})) {
        connection.Write(text);
      }
      return;
    }
    case Kind::NeverAnswer:
      holdWhileOpen(LONGEST_HOLD);
      return;
    case Kind::Redirect:
      head(reply.status, {"Location: " + reply.location, length(0)});
      return;
    case Kind::CaptivePortal: {
      const std::string page =
          "<!DOCTYPE html>\n<html><head><title>Sign in</title></head>"
          "<body><h1>Welcome to the free Wi-Fi</h1><p>Please sign in to continue.</p></body></html>\n";
      if (head(200, {"Content-Type: text/html; charset=utf-8", length(static_cast<std::int64_t>(page.size()))})) {
        connection.Write(page);
      }
      return;
    }
    case Kind::GzipBomb: {
      const std::string& bomb = GzipOfZeros(reply.bombBytes);
      if (head(200, {"Content-Type: application/octet-stream", "Content-Encoding: gzip",
                     length(static_cast<std::int64_t>(bomb.size()))})) {
        connection.Write(bomb);
      }
      return;
    }
    case Kind::EnormousLength:
      if (head(200, {"Content-Type: application/octet-stream", length(PETABYTE)})) holdWhileOpen(LONGEST_HOLD);
      return;
    case Kind::EndlessBody: {
      // No length is announced, so the client cannot know that the body has no end.
      if (!head(200, {"Content-Type: application/octet-stream"})) return;
      const std::string chunk(16 * 1024, 'z');
      while (!stopping_ && connection.Write(chunk)) {
      }
      return;
    }
    default:
      break;
  }

  // Replies made of the path's body.
  auto found = BodyOf(path);
  // The body is looked up before the remaining faults apply, so an unknown path gets 404 whatever
  // they are.
  if (!found) {
    const std::string text = "no such file\n";
    if (head(404, {"Content-Type: text/plain", length(static_cast<std::int64_t>(text.size()))})) connection.Write(text);
    return;
  }
  std::string body = std::move(*found);
  // Flips the lowest bit of the middle byte, index 5 of 10. The length stays right, so only a
  // check of the content can notice.
  if (reply.kind == Kind::FlippedByte && !body.empty()) body[body.size() / 2] ^= 0x01;
  if (reply.kind == Kind::LongerBody) {
    // Adds 11 bytes and announces the longer length, so the transfer itself looks complete. A
    // range is disregarded and the status is 200.
    body += "extra bytes";
    if (head(200, {"Content-Type: application/octet-stream", length(static_cast<std::int64_t>(body.size()))})) {
      connection.Write(body);
    }
    return;
  }

  int status = 200;
  std::vector<std::string> headers = {"Content-Type: application/octet-stream", "Accept-Ranges: bytes"};
  std::string_view slice = body;
  // With 1000 bytes, "bytes=400-" gives first 400, last 999, status 206 and a slice of 600 bytes.
  // "bytes=400-4999" gives the same, as the end is cut to 999.
  if (!range.empty() && reply.kind != Kind::IgnoreRange && range.rfind("bytes=", 0) == 0) {
    const std::string spec = range.substr(6);
    const auto dash = spec.find('-');
    std::size_t first = 0;
    std::size_t last = body.empty() ? 0 : body.size() - 1;
    try {
      first = std::stoull(spec.substr(0, dash));
      if (dash != std::string::npos && dash + 1 < spec.size())
        last = std::min<std::size_t>(last, std::stoull(spec.substr(dash + 1)));
    } catch (const std::exception&) {
      // A start at the body's size is out of range, so a start that cannot be read ends in the 416
      // below.
      first = body.size();
    }
    // For an empty body the first test holds for every start, so a range on it gets 416.
    if (first >= body.size() || first > last) {
      head(416, {"Content-Range: bytes */" + std::to_string(body.size()), length(0)});
      return;
    }
    status = 206;
    headers.push_back("Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                      std::to_string(body.size()));
    slice = slice.substr(first, last - first + 1);
  }
  // From here on lengths and fault positions are measured in the slice, so on a resumed download
  // they count from the resumed offset.
  const auto size = static_cast<std::int64_t>(slice.size());
  // Writes part of the body and counts it against the path.
  auto sendBody = [&](std::string_view part) {
    const bool written = connection.Write(part);
    // Counts only parts that were written whole, and what was handed to the socket rather than
    // what the client received. Headers are not included.
    if (written) {
      std::lock_guard lock(mutex_);
      paths_[path].bodyBytes += static_cast<std::int64_t>(part.size());
    }
    return written;
  };

  switch (reply.kind) {
    case Kind::ResetMidBody: {
      headers.push_back(length(size));
      if (head(status, headers)) sendBody(slice.substr(0, reply.bytesBeforeFault.value_or(slice.size() / 2)));
      connection.ResetOnClose();
      return;
    }
    case Kind::EarlyClose: {
      headers.push_back(length(size));
      // The empty case is separate because size() - 1 would wrap around to a huge number.
      const std::size_t sent = reply.bytesBeforeFault.value_or(slice.empty() ? 0 : slice.size() - 1);
      if (head(status, headers)) sendBody(slice.substr(0, std::min(sent, slice.size())));
      return;
    }
    case Kind::Trickle:
    case Kind::Pieces: {
      headers.push_back(length(size));
      if (!head(status, headers)) return;
      const std::size_t piece = reply.kind == Kind::Trickle ? 1 : reply.pieceBytes;
      // Ten bytes in pieces of 4 go out as 4, 4 and 2, since substr shortens the last one.
      for (std::size_t sent = 0; sent < slice.size(); sent += piece) {
        if (!sendBody(slice.substr(sent, piece)) || !Pause(reply.interval)) return;
      }
      return;
    }
    case Kind::Stall: {
      headers.push_back(length(size));
      if (head(status, headers))
        sendBody(slice.substr(0, std::min(slice.size(), reply.bytesBeforeFault.value_or(100))));
      // The connection stays open after the partial body, so the client meets silence and not a
      // close.
      holdWhileOpen(LONGEST_HOLD);
      return;
    }
    case Kind::LyingLength: {
      // The length is held at 0 or more, since a large negative error would otherwise announce a
      // negative number.
      headers.push_back(length(std::max<std::int64_t>(0, size + reply.lengthError)));
      if (head(status, headers)) sendBody(slice);
      return;
    }
    default: {
      headers.push_back(length(size));
      if (head(status, headers)) sendBody(slice);
      return;
    }
  }
}

bool FaultServer::Pause(std::chrono::milliseconds span) {
  std::unique_lock lock(mutex_);
  // True means the whole span has passed. False means the server is stopping and the caller should
  // give up its reply.
  return !stopped_.wait_for(lock, span, [this] { return stopping_.load(); });
}

std::optional<std::string> FaultServer::BodyOf(const std::string& path) const {
  {
    std::lock_guard lock(mutex_);
    // A body set with Put goes ahead of a file in the root. It is returned as a copy, so a later
    // Put does not touch a reply under way; the inner scope releases the mutex before the disk is
    // read.
    if (auto it = bodies_.find(path); it != bodies_.end()) return it->second;
  }
  // A bare "/" names no file, and ".." could lead out of the root. The leading slash is dropped
  // below because joining an absolute path would replace the root.
  if (options_.root.empty() || path.size() < 2 || path.find("..") != std::string::npos) return std::nullopt;
  // What cannot be read from the root is not served.
  base::Result<std::string> bytes = base::files::ReadAll(options_.root / path.substr(1));
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::string FaultServer::Normalize(const std::string& path) {
  // Request paths start with a slash, so the names tests pass in are brought to that form and
  // "a.bin" and "/a.bin" reach the same entry.
  return !path.empty() && path[0] == '/' ? path : "/" + path;
}

void FaultServer::Put(const std::string& path, std::string body) {
  std::lock_guard lock(mutex_);
  bodies_[Normalize(path)] = std::move(body);
}

void FaultServer::Script(const std::string& path, std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  PathState& state = paths_[Normalize(path)];
  state.script = std::move(replies);
  // A new script starts at its first reply, while the path's counters keep their values.
  state.next = 0;
}

void FaultServer::ClearScripts() {
  std::lock_guard lock(mutex_);
  for (auto& [path, state] : paths_) {
    state.script.clear();
    state.next = 0;
  }
}

void FaultServer::SetFault(const std::string& fileName, Fault fault) {
  std::vector<Reply> script;
  switch (fault) {
    case Fault::None:
      // The empty script still gets installed, so None also removes an earlier fault.
      break;
    case Fault::ResetMidBody:
      script = {Reply::ResetMidBody()};
      break;
    case Fault::TruncatedBody:
      script = {Reply::EarlyClose()};
      break;
    case Fault::FlippedByte:
      script = {Reply::FlippedByte()};
      break;
    case Fault::WrongSize:
      script = {Reply::LongerBody()};
      break;
    case Fault::ServerErrorOnce:
      // Since the last reply repeats, one 500 is followed by ordinary replies for as long as the
      // script stands.
      script = {Reply::Status(500), Reply::Serve()};
      break;
    case Fault::Stall:
      script = {Reply::Stall(100)};
      break;
    case Fault::IgnoreRange:
      script = {Reply::IgnoreRange()};
      break;
    case Fault::Slow:
      // At most 800 KiB per second: a body of 1 MiB is 128 pieces and takes at least 1.28 seconds.
      script = {Reply::Pieces(8 * 1024, std::chrono::milliseconds(10))};
      break;
  }
  Script(fileName, std::move(script));
}

std::string FaultServer::BaseUrl() const {
  return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// The path is appended as it stands and needs its own leading slash.
std::string FaultServer::Url(std::string_view path) const { return BaseUrl() + std::string(path); }

int FaultServer::Requests(const std::string& path) const {
  std::lock_guard lock(mutex_);
  // Uses find, since operator[] would add an entry for a path that was merely asked about.
  auto it = paths_.find(Normalize(path));
  return it == paths_.end() ? 0 : it->second.requests;
}

int FaultServer::RangeRequests(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = paths_.find(Normalize(path));
  return it == paths_.end() ? 0 : it->second.rangeRequests;
}

std::int64_t FaultServer::BodyBytesSent(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = paths_.find(Normalize(path));
  return it == paths_.end() ? 0 : it->second.bodyBytes;
}

int FaultServer::TotalRequests() const {
  std::lock_guard lock(mutex_);
  int total = 0;
  // Includes requests answered with 404, because Answer counts before it looks for a body.
  for (const auto& [path, state] : paths_) total += state.requests;
  return total;
}

std::string FaultServer::LastAcceptEncoding(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = paths_.find(Normalize(path));
  // Empty both for a path without requests and for a last request that did not carry the header.
  return it == paths_.end() ? std::string() : it->second.acceptEncoding;
}

}  // namespace hotlaunch::testing_support

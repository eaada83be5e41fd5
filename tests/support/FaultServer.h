#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/TestCertificate.h"

namespace hotlaunch::testing_support {

/// One answer of the fault server: what it does with one request for a path. The body is the
/// path's own (given with Put, or the file of that name under the server's folder); Range requests
/// get 206 and that slice wherever a reply sends the body.
struct Reply {
  enum class Kind {
    Serve,           // the body, whole and correct
    Status,          // the status alone, with a short text body
    ResetMidBody,    // the full Content-Length, half the body, then a TCP reset (linger 0)
    EarlyClose,      // the full Content-Length, all but the last byte, then a clean close
    Trickle,         // the body one byte per interval
    Pieces,          // the body in pieces of pieceBytes, one per interval
    Stall,           // part of the body, then silence until the client goes
    NeverAnswer,     // reads the request and never says a word
    LyingLength,     // a Content-Length that is off by lengthError, the real body, a close
    Redirect,        // status (302 by default) with a Location header
    EndlessBody,     // 200 without a length: bytes until the client goes
    CaptivePortal,   // 200 with an HTML sign-in page in place of the body
    GzipBomb,        // 200, Content-Encoding gzip: a small gzip stream of bombBytes zeros
    EnormousLength,  // a Content-Length of a petabyte, then silence
    FlippedByte,     // the body with its middle byte changed
    LongerBody,      // the body and some extra bytes, with a Content-Length that matches them
    IgnoreRange,     // the whole body with 200, whatever Range asked
  };

  Kind kind = Kind::Serve;
  int status = 200;
  std::string location;
  /// How many bytes of the body go out before the fault; none takes the kind's own amount.
  std::optional<std::size_t> bytesBeforeFault;
  std::chrono::milliseconds interval{1000};
  std::size_t pieceBytes = 8 * 1024;
  std::int64_t lengthError = 0;
  std::size_t bombBytes = std::size_t{64} << 20;

  static Reply Serve() { return {}; }
  static Reply Status(int status);
  static Reply ResetMidBody(std::optional<std::size_t> bytesBeforeReset = std::nullopt);
  static Reply EarlyClose(std::optional<std::size_t> bytesBeforeClose = std::nullopt);
  static Reply Trickle(std::chrono::milliseconds perByte = std::chrono::seconds(1));
  static Reply Pieces(std::size_t pieceBytes, std::chrono::milliseconds perPiece);
  static Reply Stall(std::size_t bytesBeforeStall = 100);
  static Reply NeverAnswer();
  static Reply LyingLength(std::int64_t lengthError);
  static Reply Redirect(std::string location, int status = 302);
  static Reply EndlessBody();
  static Reply CaptivePortal();
  static Reply GzipBomb(std::size_t zeros = std::size_t{64} << 20);
  static Reply EnormousLength();
  static Reply FlippedByte();
  static Reply LongerBody();
  static Reply IgnoreRange();
};

/// Faults of the package tests, one per file name (kept as shorthands for common scripts).
enum class Fault {
  None,
  ResetMidBody,     // sends half the body, then drops the connection
  TruncatedBody,    // announces the full Content-Length, sends one byte less, closes
  FlippedByte,      // one byte of the body is changed
  WrongSize,        // the body is a different length (Content-Length matches it)
  ServerErrorOnce,  // the first request gets 500, later ones succeed
  Stall,            // sends a little, then nothing for a long time
  IgnoreRange,      // answers every Range request with the whole file and 200
  Slow,             // sends in small pieces with pauses (for kill tests)
};

/// An HTTP/1.1 server of the tests' own, on 127.0.0.1, plain or TLS, whose answers are scripted per
/// path: request k for a path gets the k-th reply of its script, and the last reply stands for
/// every later request. A path without a script is served. It speaks exactly as much HTTP as the
/// client under test needs (GET, single ranges, one request per connection) and records every
/// request it sees. Connections run on threads of their own; destruction stops and joins them all.
class FaultServer {
 public:
  struct Options {
    /// Folder whose files answer paths without a Put body ("/a/b" is <root>/a/b).
    std::filesystem::path root;
    /// A certificate and key to speak TLS with; plain HTTP without.
    std::optional<TestCertificate> tls;
    /// The port to listen on; 0 takes a free one.
    int port = 0;
  };

  explicit FaultServer(std::filesystem::path root = {});
  explicit FaultServer(Options options);
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  /// The body of a path (for paths that are not files of the folder).
  void Put(const std::string& path, std::string body);
  /// Replaces a path's script and starts it from its first reply.
  void Script(const std::string& path, std::vector<Reply> replies);
  void ClearScripts();

  /// The shorthand of the package tests: a file name's script for one fault (None clears it).
  void SetFault(const std::string& fileName, Fault fault);
  void ClearFaults() { ClearScripts(); }

  int Port() const { return port_; }
  /// "http://127.0.0.1:<port>" (https with TLS), no slash at the end.
  std::string BaseUrl() const;
  /// BaseUrl() + path.
  std::string Url(std::string_view path) const;

  /// Requests seen for a path ("/x", or a file name "x"), how many carried a Range header, and
  /// the Accept-Encoding header of the last one.
  int Requests(const std::string& path) const;
  int RangeRequests(const std::string& path) const;
  int TotalRequests() const;
  /// Bytes of a path's body that the server has handed to its socket, over every request.
  std::int64_t BodyBytesSent(const std::string& path) const;
  std::string LastAcceptEncoding(const std::string& path) const;
  /// Connections accepted, TLS handshakes that failed (the client refused the certificate).
  int Connections() const { return connections_.load(); }
  int FailedHandshakes() const { return failedHandshakes_.load(); }

 private:
  class Connection;
  struct PathState {
    std::vector<Reply> script;
    std::size_t next = 0;
    int requests = 0;
    int rangeRequests = 0;
    std::int64_t bodyBytes = 0;
    std::string acceptEncoding;
  };

  void Listen(int port);
  void AcceptLoop();
  void Serve(int fd);
  void Answer(Connection& connection, const std::string& target, const std::string& range,
              const std::string& acceptEncoding);
  /// Waits for a stretch of time; false when the server began to stop meanwhile.
  bool Pause(std::chrono::milliseconds span);
  std::optional<std::string> BodyOf(const std::string& path) const;
  static std::string Normalize(const std::string& path);

  Options options_;
  void* tlsContext_ = nullptr;  // SSL_CTX
  int listener_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  std::map<std::string, std::string> bodies_;
  std::map<std::string, PathState> paths_;
  std::set<int> openSockets_;
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  std::vector<std::unique_ptr<Worker>> workers_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> failedHandshakes_{0};
  std::thread acceptThread_;
};

}  // namespace hotlaunch::testing_support

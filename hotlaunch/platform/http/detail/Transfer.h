#pragma once

// Internal to the HTTP stack: one transfer's state on the network thread, and how its easy handle
// is set up and fed. Not part of the public API.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <curl/curl.h>

#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/http/BodyConsumer.h>
#include <hotlaunch/platform/http/HttpClient.h>

namespace hotlaunch::engine {
class MainThreadQueue;
}

namespace hotlaunch::http {

class BodyFollower;
class BodyWorkers;

namespace detail {

class NetworkThread;

/// Delivers work to one world's main-thread queue for as long as that world lives.
class Mailbox {
 public:
  explicit Mailbox(engine::MainThreadQueue* queue) : queue_(queue) {}

  void Post(std::function<void()> work);
  void Close();

 private:
  std::mutex mutex_;
  engine::MainThreadQueue* queue_;
};

enum class TransferKind { Get, File };

/// Why a callback stopped a transfer.
enum class Abort { None, Status, TooLarge, Encoding, Write, Range, TooSlow, Consumer };

/// The newest byte count of a file transfer; at most one delivery is queued at a time, which
/// coalesces progress to once per frame.
struct ProgressCell {
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<bool> posted{false};
};

/// Network-side state of one transfer; owned by the network thread once handed over.
struct Transfer {
  TransferId id = 0;
  TransferKind kind = TransferKind::Get;
  NetworkThread* owner = nullptr;
  std::shared_ptr<Mailbox> mailbox;
  Settings settings;
  CURL* easy = nullptr;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  // Headers of the response being received (reset at every status line, so redirects do not leak).
  std::string statusLine;
  std::string contentEncoding;
  std::string contentRange;
  bool bodyChecked = false;
  Abort abort = Abort::None;
  std::string abortDetail;

  // The rate check: the least rate, and body bytes received at moments of the last window (the
  // first entry at or before the window's start), oldest first.
  RateLimit rate;
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>> samples;

  // Plain GET.
  GetRequest get;
  std::string body;
  std::size_t bodyCap = 0;

  // File transfer.
  FileTransferRequest file;
  int fd = -1;                             // the file until the follower takes it over; then -1
  std::uint64_t offset = 0;                // bytes of the file before the body
  std::uint64_t written = 0;               // body bytes written after offset
  std::uint64_t cap = 0;                   // body bytes allowed
  std::shared_ptr<BodyConsumer> consumer;  // the request's; none when it asked for none
  std::shared_ptr<BodyFollower> follower;  // reads the file behind the writes
  bool paused = false;                     // by the write callback, until the follower catches up
  std::shared_ptr<ProgressCell> progress;

  ~Transfer();

  std::uint64_t BodyBytesReceived() const { return kind == TransferKind::Get ? body.size() : written; }

  /// Records the bytes received so far; true when the last window brought fewer than the least
  /// rate asks for.
  bool IsTooSlow(std::chrono::steady_clock::time_point now);
};

/// The HTTP status of the answer received last; 0 when none arrived.
long ResponseCode(CURL* easy);

/// Sets the easy handle up for the transfer: its address, limits, time-outs and callbacks.
void Configure(Transfer& transfer, CURL* easy);

/// Opens the destination of a file transfer, keeps its prefix and sets up its follower on the
/// workers.
[[nodiscard]] base::Status PrepareFile(Transfer& transfer, BodyWorkers& workers);

/// The first bytes of a file answer, or the end of an empty one: checks the status and headers;
/// false stops the transfer (with transfer.abort set).
bool BeginFileBody(Transfer& transfer);

/// The outcome of a finished transfer, before any file checks.
struct Outcome {
  ResultKind result;
  std::string error;
};

Outcome Classify(const Transfer& transfer, CURLcode code, long responseCode);

/// "cannot open <file>: <errno text>" and the like.
std::string ErrnoText(std::string_view what, const std::filesystem::path& file);

}  // namespace detail
}  // namespace hotlaunch::http

#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <hotlaunch/platform/http/BodyConsumer.h>
#include <hotlaunch/platform/tasks/Task.h>

namespace hotlaunch::base::files {
class Directory;
class UniqueFd;
}  // namespace hotlaunch::base::files

namespace hotlaunch::http {

/// How a transfer ended.
enum class ResultKind {
  /// The server answered with a 2xx status and the body arrived whole.
  Success,
  /// No answer: no connection, a refused or failed TLS handshake, a time-out, a refused scheme.
  ConnectionError,
  /// The server answered with a status other than 2xx, or redirected too often.
  ProtocolError,
  /// The answer could not be taken: too large, an encoding that was not asked for, a file that
  /// could not be written, a range reply that does not fit.
  DataProcessingError,
};

/// The slowest a transfer may be: over every stretch of `window` of its life, measured from the
/// moment it starts (connecting and waiting for the answer included), it must have received at
/// least bytesPerSecond × window seconds of body. A slower transfer is stopped as timed out: a
/// trickle, a stall and an answer that never comes all end after one window.
struct RateLimit {
  std::uint32_t bytesPerSecond = 4096;
  std::chrono::seconds window{20};
};

/// Process-wide knobs of the HTTP stack. Read when a transfer starts; changing them affects only
/// transfers started later.
struct Settings {
  /// When set, replaces the time-out of every plain GET (tests shorten the 10 s default with it).
  std::optional<std::chrono::milliseconds> timeoutOverride;
  /// Largest body a plain GET keeps in memory; a longer body fails the request.
  std::size_t maxBodyBytes = 16 * 1024 * 1024;
  /// Largest file a transfer of unknown size (expectedSize 0) writes.
  std::uint64_t maxUnknownFileBytes = std::uint64_t{4} * 1024 * 1024 * 1024;
  /// A PEM bundle of trusted certificate authorities; empty means the system's store.
  std::string caFile;
  /// The slowest any transfer may be, plain GETs and file downloads alike.
  RateLimit rateLimit;
  /// A file transfer's whole time is bounded by deadlineBase plus the time its remaining bytes
  /// take at the least rate (see FileTransferDeadline), so that bursts that keep each window just
  /// fast enough still end.
  std::chrono::seconds deadlineBase{30};

  static Settings Get();
  static void Set(Settings settings);
};

/// A plain GET whose body is collected in memory.
struct GetRequest {
  GetRequest() = default;
  GetRequest(std::string url) : url(std::move(url)) {}  // NOLINT: a URL alone is a complete request.

  std::string url;
  /// The whole request, from sending to the last byte, must end within this time.
  std::chrono::milliseconds timeout{10000};
  /// Body limit of this request; none means Settings::maxBodyBytes.
  std::optional<std::size_t> maxBodyBytes;
  /// The least rate of this request; none means Settings::rateLimit.
  std::optional<RateLimit> rateLimit;
};

struct GetResponse {
  ResultKind result = ResultKind::ConnectionError;
  /// The last HTTP status received, 0 when no answer arrived.
  long responseCode = 0;
  /// The body of a 2xx answer; empty for every other outcome.
  std::string body;
  /// Empty on success; otherwise what went wrong, in the HTTP stack's words.
  std::string error;
};

/// The longest a file transfer of `remainingBytes` may take, start to end: the settings' base plus
/// the time those bytes take at the least rate. A transfer of unknown size has no deadline of its
/// own beyond its rate limit and its size cap.
std::chrono::milliseconds FileTransferDeadline(std::uint64_t remainingBytes, const RateLimit& rate,
                                               std::chrono::seconds base);

/// Performs a GET on the network thread. The task finishes on the main thread, in the frame loop's
/// main-thread queue, and never fails: every outcome is a GetResponse. Needs a current world; if
/// that world shuts down first, the task never finishes (its awaiting coroutine is destroyed).
/// Only http and https are used, also on redirects (at most 5); certificates are always verified.
tasks::Task<GetResponse> Get(GetRequest request);

using TransferId = std::uint64_t;
/// Names transfers that share a concurrency limit of their own; made by Client::NewTransferGroup.
using TransferGroupId = std::uint64_t;

/// A download streamed into a file, typically "<name>.part".
struct FileTransferRequest {
  std::string url;
  /// The file written; its folder must exist. It is created when missing and never fsynced here.
  std::filesystem::path destination;
  /// When set, the file is opened at anchoredPath beneath this folder, as every sandbox file is
  /// (no link followed, nothing but a regular file taken), without opening the sandbox's folder
  /// again for each transfer: a downloader holds one for all of its transfers.
  std::shared_ptr<const base::files::Directory> anchor;
  std::string anchoredPath;
  /// When set, the file opened already for reading and writing, as long as resumeOffset says (a
  /// file its caller has just made is empty): the transfer takes this descriptor over and opens
  /// nothing (the pointer is left holding no descriptor).
  std::shared_ptr<base::files::UniqueFd> descriptor;
  /// Bytes already in the file that are kept; the transfer asks for "Range: bytes=N-". The file is
  /// cut to this length first; a file shorter than this resumes from its actual length instead.
  std::uint64_t resumeOffset = 0;
  /// The size the whole file must have. The body may carry at most expectedSize - resumeOffset
  /// bytes, and a finished transfer of any other total size is a DataProcessingError. 0 means the
  /// size is unknown: then Settings::maxUnknownFileBytes is the limit.
  std::uint64_t expectedSize = 0;
  std::chrono::milliseconds connectTimeout{10000};
  /// The least rate of this transfer; none means Settings::rateLimit. Its deadline follows from it
  /// (FileTransferDeadline).
  std::optional<RateLimit> rateLimit;
  /// When not 0, at most groupLimit transfers of this group run at once (the client's own limit
  /// holds as well); the others wait in the queue while later transfers of other groups may pass.
  /// A caller can so hand over more transfers than it runs at once, and the network thread starts
  /// the next one the moment one ends.
  TransferGroupId group = 0;
  int groupLimit = 1;
  /// Takes the file's bytes on a worker while they arrive (see BodyConsumer): it checks them and
  /// answers whether the file is good. Without one, the bytes are only written.
  std::shared_ptr<BodyConsumer> consumer;
};

struct FileTransferResult {
  ResultKind result = ResultKind::ConnectionError;
  /// The last HTTP status received; 0 when no answer arrived or none was needed.
  long responseCode = 0;
  /// Bytes in the file now, kept prefix included, whatever the outcome.
  std::uint64_t fileSize = 0;
  std::string error;
  /// True when the transfer was cancelled with Client::Cancel before onDone ran.
  bool cancelled = false;
};

/// Callbacks of a file transfer. Both run on the main thread, from the main-thread queue of the
/// world that was current when the transfer started.
struct FileTransferCallbacks {
  /// Bytes in the file so far (kept prefix included); at most once per frame. May go back to 0
  /// once, when a server ignores the range and the file restarts from its first byte.
  std::function<void(std::uint64_t bytesInFile)> onProgress;
  /// Exactly once per started transfer, after the file has been closed, unless the transfer's
  /// world shut down first (then never).
  std::function<void(const FileTransferResult&)> onDone;
};

/// The process's one HTTP stack: a libcurl multi handle driven by a network thread that is started
/// on first use. The network thread only moves bytes: it copies what arrives into buffers, and a
/// few worker threads write each file and hand its bytes to its consumer from the same buffers; a
/// transfer whose workers fall BodyFollower::MAX_LAG_BYTES behind is paused until they catch up.
/// All transfers, plain GETs and file downloads, share its connections. Every member
/// is called on the main thread. The network thread touches no engine object; it posts value
/// messages to the main-thread queue of the world that started each transfer.
///
/// Cancel and world shutdown are synchronous on the network side: when they return, the network
/// thread has stopped the transfer and closed its file. A cancelled file transfer still gets its one
/// onDone, on a later frame, with cancelled = true; no onProgress follows Cancel.
class Client {
 public:
  static Client& Instance();

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  /// Stops the network thread (at process exit).
  ~Client();

  /// Starts a download into a file; beyond the concurrency limit it waits in a queue, in order.
  [[nodiscard]] TransferId StartFile(FileTransferRequest request, FileTransferCallbacks callbacks);
  /// Starts a plain GET; onDone runs once on the main thread. Get() is the task form of this.
  [[nodiscard]] TransferId StartGet(GetRequest request, std::function<void(GetResponse)> onDone);
  /// Stops a transfer that has not reported yet; an unknown or finished id is ignored. A GET
  /// reports a ConnectionError with the error "transfer cancelled".
  void Cancel(TransferId id);
  /// Cancel for many transfers with one round trip to the network thread.
  void Cancel(const std::vector<TransferId>& ids);
  /// Cancels those of the transfers that wait in the queue and have not started; the ones under
  /// way run to their end and report as usual. Each cancelled one reports with cancelled = true.
  void CancelWaiting(const std::vector<TransferId>& ids);

  /// How many file transfers run at once (at least 1; 10 by default). Plain GETs are not limited.
  void SetMaxConcurrentFiles(int count);
  int MaxConcurrentFiles() const { return maxConcurrentFiles_; }

  /// Transfers started and not yet reported on the main thread.
  std::size_t PendingCount() const;

  /// A group id no other caller holds, for FileTransferRequest::group.
  [[nodiscard]] TransferGroupId NewTransferGroup();

  /// Aborts every transfer without callbacks, joins the network thread and closes the connections
  /// kept for reuse. A later Start starts a new thread.
  void Shutdown();

  struct Impl;

 private:
  Client();
  std::unique_ptr<Impl> impl_;
  int maxConcurrentFiles_ = 10;
};

}  // namespace hotlaunch::http

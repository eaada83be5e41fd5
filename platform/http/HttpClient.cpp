#include <hotlaunch/http/HttpClient.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <curl/curl.h>

#include <hotlaunch/base/Files.h>
#include <hotlaunch/base/Sha256.h>
#include <hotlaunch/base/Text.h>
#include <hotlaunch/engine/World.h>
#include <hotlaunch/http/BodyFollower.h>

namespace hotlaunch::http {

namespace {

std::mutex g_settingsMutex;
Settings g_settings;

constexpr long MAX_REDIRECTS = 5;
constexpr const char* ALLOWED_PROTOCOLS = "http,https";
// libcurl's receive buffer of a file transfer: its largest for large files (fewer, larger writes
// and hash updates), no larger than the file for small ones (it is allocated per transfer).
constexpr long FILE_BUFFER_BYTES = 512 * 1024;
constexpr long SMALL_FILE_BUFFER_BYTES = 16 * 1024;
// How long received bytes may wait in memory before they are handed to the workers.
constexpr std::chrono::milliseconds FLUSH_INTERVAL{50};
// Easy handles kept for reuse by later transfers, with their buffers.
constexpr std::size_t SPARE_EASY_HANDLES = 64;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const auto a = static_cast<unsigned char>(text[i]);
    const auto b = static_cast<unsigned char>(prefix[i]);
    if (std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}

std::string ErrnoText(std::string_view what, const std::filesystem::path& file) {
  return std::string(what) + " " + file.string() + ": " + std::strerror(errno);
}

/// Delivers work to one world's main-thread queue for as long as that world lives.
class Mailbox {
 public:
  explicit Mailbox(engine::MainThreadQueue* queue) : queue_(queue) {}

  void Post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (queue_ != nullptr) queue_->Post(std::move(work));
  }

  void Close() {
    std::lock_guard lock(mutex_);
    queue_ = nullptr;
  }

 private:
  std::mutex mutex_;
  engine::MainThreadQueue* queue_;
};

enum class TransferKind { Get, File };

/// Why a callback stopped a transfer.
enum class Abort { None, Status, TooLarge, Encoding, Write, Range, TooSlow, Consumer };

/// The consumer of a transfer that asked for none: the SHA-256 of its bytes.
class HashConsumer final : public BodyConsumer {
 public:
  void Restart() override { hash_.Reset(); }
  std::optional<std::string> Consume(std::string_view bytes) override {
    hash_.Update(bytes);
    return std::nullopt;
  }
  std::optional<std::string> Finish() override {
    hex_ = hash_.FinishHex();
    return std::nullopt;
  }
  const std::string& Hex() const { return hex_; }

 private:
  base::Sha256 hash_;
  std::string hex_;
};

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
  Client::Impl* owner = nullptr;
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
  int fd = -1;
  std::uint64_t offset = 0;   // bytes of the file before the body
  std::uint64_t written = 0;  // body bytes written after offset
  std::uint64_t cap = 0;      // body bytes allowed
  std::shared_ptr<BodyConsumer> consumer;  // the request's, or a HashConsumer
  std::shared_ptr<BodyFollower> follower;  // reads the file behind the writes
  bool paused = false;                     // by the write callback, until the follower catches up
  std::shared_ptr<ProgressCell> progress;

  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (fd >= 0) ::close(fd);
  }

  std::uint64_t BodyBytesReceived() const { return kind == TransferKind::Get ? body.size() : written; }

  /// Records the bytes received so far; true when the last window brought fewer than the least
  /// rate asks for.
  bool IsTooSlow(std::chrono::steady_clock::time_point now) {
    constexpr auto SAMPLE_EVERY = std::chrono::milliseconds(250);
    const std::uint64_t received = BodyBytesReceived();
    if (samples.empty() || now - samples.back().first >= SAMPLE_EVERY) samples.emplace_back(now, received);
    const auto windowStart = now - rate.window;
    while (samples.size() >= 2 && samples[1].first <= windowStart) samples.pop_front();
    if (samples.front().first > windowStart) return false;  // younger than one window
    const std::uint64_t least = std::uint64_t{rate.bytesPerSecond} * static_cast<std::uint64_t>(rate.window.count());
    return received - samples.front().second < least;
  }
};

/// One report for the main thread, made on the network thread.
struct Delivery {
  enum class Kind { Get, FileDone, Progress } kind = Kind::Get;
  TransferId id = 0;
  GetResponse get;
  FileTransferResult file;
  std::shared_ptr<ProgressCell> progress;
};

/// Main-thread record of a transfer that has not reported yet.
struct Record {
  TransferKind kind = TransferKind::Get;
  std::shared_ptr<Mailbox> mailbox;
  FileTransferCallbacks file;
  std::function<void(GetResponse)> get;
  bool cancelled = false;
};

struct Command {
  enum class Type { Start, Cancel, CancelMailbox, SetLimit, Resume, Stop } type = Type::Stop;
  std::unique_ptr<Transfer> transfer;
  std::vector<TransferId> ids;  // Cancel
  const Mailbox* mailbox = nullptr;
  int limit = 0;
};

class WorldLink;

}  // namespace

struct Client::Impl {
  Impl() { curl_global_init(CURL_GLOBAL_DEFAULT); }

  ~Impl() { Stop(); }

  // --- main thread ---

  std::shared_ptr<Mailbox> MailboxOfCurrentWorld();
  void ForgetWorld(engine::World* world);
  void EnsureThread();
  void Send(Command command, bool wait);
  void Stop();
  void DeliverGet(TransferId id, GetResponse response);
  void DeliverFileDone(TransferId id, FileTransferResult result);
  void DeliverProgress(TransferId id, ProgressCell& cell);
  void Dispatch(Delivery& delivery);

  std::unordered_map<TransferId, std::shared_ptr<Record>> records;
  std::unordered_map<engine::World*, WorldLink*> links;
  TransferId nextId = 1;

  // --- shared between the threads ---

  CURLM* multi = nullptr;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable acknowledged;
  std::vector<Command> commands;
  std::uint64_t commandsSent = 0;
  std::uint64_t commandsDone = 0;
  std::atomic<TransferGroupId> nextGroup{1};

  // --- network thread ---

  void Run();
  bool Handle(Command& command);
  void Activate(std::unique_ptr<Transfer> transfer);
  void StartQueuedFiles();
  void Complete(CURL* easy, CURLcode code);
  void CancelOnNetwork(TransferId id);
  void Remove(Transfer& transfer);
  void AbortAll();
  bool StopSlowTransfers();
  void PostFileResult(Transfer& transfer, FileTransferResult result);
  void Post(const std::shared_ptr<Mailbox>& mailbox, Delivery delivery);
  void FlushOutbox();
  CURL* TakeEasy();
  void ReleaseEasy(CURL* easy);
  bool GroupIsFull(const Transfer& transfer) const;

  std::unordered_map<TransferId, std::unique_ptr<Transfer>> active;
  std::deque<std::unique_ptr<Transfer>> queuedFiles;
  int activeFiles = 0;
  int maxFiles = 10;
  std::unordered_map<TransferGroupId, int> activeInGroup;
  // Reports of one turn of the network loop, per world, posted together at the end of the turn:
  // one post (one lock, one allocation) per turn instead of one per event, in event order.
  std::vector<std::pair<std::shared_ptr<Mailbox>, std::vector<Delivery>>> outbox;
  std::vector<CURL*> spareEasy;
  // File transfers whose bytes have all arrived and whose followers are still finishing them.
  std::vector<std::pair<std::unique_ptr<Transfer>, std::shared_ptr<BodyFollower>>> finishing;
  std::unique_ptr<BodyWorkers> bodyWorkers;
  bool collecting = false;  // some follower may hold bytes not yet handed to the workers
  void FinishFile(std::unique_ptr<Transfer> transfer, FileTransferResult result);
  /// Asks the network thread to resume a paused transfer; called on a worker.
  void Resume(TransferId id);
  /// Stops the follower of a transfer; the bytes in its file.
  std::uint64_t StopFollower(Transfer& transfer);
};

namespace {

/// Ties the stack to one world: its mailbox, and the cancellation of its transfers at shutdown.
class WorldLink final : public engine::FrameHook {
 public:
  WorldLink(engine::World& world, Client::Impl& impl)
      : world_(&world), impl_(&impl), mailbox_(std::make_shared<Mailbox>(&world.Queue())) {
    world.AddFrameHook(this);
  }

  const std::shared_ptr<Mailbox>& MailboxOfWorld() const { return mailbox_; }
  engine::World* World() const { return world_; }

  void OnFrame(engine::FramePhase) override {}
  void OnWorldShutdown() override { impl_->ForgetWorld(world_); }  // deletes this

 private:
  engine::World* world_;
  Client::Impl* impl_;
  std::shared_ptr<Mailbox> mailbox_;
};

// --- libcurl callbacks (network thread) ---

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const std::string_view line = base::Trim(std::string_view(data, length));
  if (StartsWithNoCase(line, "HTTP/")) {
    transfer.statusLine = std::string(line);
    transfer.contentEncoding.clear();
    transfer.contentRange.clear();
  } else if (StartsWithNoCase(line, "content-encoding:")) {
    transfer.contentEncoding = std::string(base::Trim(line.substr(17)));
  } else if (StartsWithNoCase(line, "content-range:")) {
    transfer.contentRange = std::string(base::Trim(line.substr(14)));
  }
  return length;
}

long ResponseCode(CURL* easy) {
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

bool IsSuccessStatus(long code) { return code >= 200 && code < 300; }

/// Checks the status and headers of the answer once its body begins; false stops the transfer.
bool CheckAnswer(Transfer& transfer) {
  const long code = ResponseCode(transfer.easy);
  if (!IsSuccessStatus(code)) {
    transfer.abort = Abort::Status;
    return false;
  }
  if (!transfer.contentEncoding.empty() && !StartsWithNoCase(transfer.contentEncoding, "identity")) {
    transfer.abort = Abort::Encoding;
    transfer.abortDetail = "the server sent a content encoding that was not asked for: " + transfer.contentEncoding;
    return false;
  }
  return true;
}

std::size_t OnGetBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!transfer.bodyChecked) {
    if (!CheckAnswer(transfer)) return CURL_WRITEFUNC_ERROR;
    transfer.bodyChecked = true;
  }
  if (length > transfer.bodyCap - transfer.body.size()) {
    transfer.abort = Abort::TooLarge;
    return CURL_WRITEFUNC_ERROR;
  }
  transfer.body.append(data, length);
  return length;
}

void NoteProgress(Client::Impl& impl, Transfer& transfer) {
  ProgressCell& cell = *transfer.progress;
  cell.bytes.store(transfer.offset + transfer.written, std::memory_order_relaxed);
  if (cell.posted.exchange(true)) return;
  Delivery delivery;
  delivery.kind = Delivery::Kind::Progress;
  delivery.id = transfer.id;
  delivery.progress = transfer.progress;
  impl.Post(transfer.mailbox, std::move(delivery));
}

bool Truncate(Transfer& transfer, std::uint64_t length) {
  if (::ftruncate(transfer.fd, static_cast<off_t>(length)) != 0 ||
      ::lseek(transfer.fd, static_cast<off_t>(length), SEEK_SET) < 0) {
    transfer.abort = Abort::Write;
    transfer.abortDetail = ErrnoText("cannot cut", transfer.file.destination);
    return false;
  }
  return true;
}

std::uint64_t BodyCap(const Transfer& transfer) {
  const std::uint64_t total =
      transfer.file.expectedSize > 0 ? transfer.file.expectedSize : transfer.settings.maxUnknownFileBytes;
  return total > transfer.offset ? total - transfer.offset : 0;
}

/// The first bytes of a file answer: a 200 to a range request restarts the file from byte 0; a 206
/// must start exactly where the kept bytes end.
bool BeginFileBody(Transfer& transfer) {
  transfer.bodyChecked = true;
  if (!CheckAnswer(transfer)) return false;
  const long code = ResponseCode(transfer.easy);
  if (code == 206) {
    // "bytes START-END/TOTAL"
    std::uint64_t start = 0;
    std::uint64_t total = 0;
    const std::string& range = transfer.contentRange;
    const bool parsed = StartsWithNoCase(range, "bytes ") &&
                        std::sscanf(range.c_str() + 6, "%" SCNu64 "-%*[0-9]/%" SCNu64, &start, &total) >= 1;
    if (!parsed || start != transfer.offset) {
      transfer.abort = Abort::Range;
      transfer.abortDetail = "the range answer \"" + range + "\" does not start at byte " + std::to_string(transfer.offset);
      return false;
    }
    if (total != 0 && transfer.file.expectedSize != 0 && total != transfer.file.expectedSize) {
      transfer.abort = Abort::Range;
      transfer.abortDetail = "the server's file has " + std::to_string(total) + " bytes, expected " +
                             std::to_string(transfer.file.expectedSize);
      return false;
    }
    return true;
  }
  if (transfer.offset > 0) {
    transfer.follower->Restarted();
    if (!Truncate(transfer, 0)) return false;
    transfer.offset = 0;
    transfer.cap = BodyCap(transfer);
    NoteProgress(*transfer.owner, transfer);
  }
  return true;
}


std::size_t OnFileBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!transfer.bodyChecked && !BeginFileBody(transfer)) return CURL_WRITEFUNC_ERROR;
  if (length > transfer.cap - transfer.written) {
    transfer.abort = Abort::TooLarge;
    return CURL_WRITEFUNC_ERROR;
  }
  if (auto error = transfer.follower->Error()) {
    transfer.abort = Abort::Consumer;
    transfer.abortDetail = std::move(*error);
    return CURL_WRITEFUNC_ERROR;
  }
  const std::uint64_t inFile = transfer.offset + transfer.written;
  if (inFile - std::min(inFile, transfer.follower->Consumed()) > BodyFollower::MAX_LAG_BYTES) {
    // The reader is far behind: hold the bytes in the socket until it catches up. libcurl hands
    // the same bytes again after the pause.
    transfer.paused = true;
    Client::Impl* owner = transfer.owner;
    const TransferId id = transfer.id;
    transfer.follower->ResumeWhenCaughtUp([owner, id] { owner->Resume(id); });
    return CURL_WRITEFUNC_PAUSE;
  }
  if (transfer.owner->bodyWorkers->Waiting() > BodyWorkers::MAX_WAITING_BYTES) {
    // The workers are behind with the bytes of all transfers together (of finished ones too).
    transfer.paused = true;
    Client::Impl* owner = transfer.owner;
    const TransferId id = transfer.id;
    transfer.owner->bodyWorkers->ResumeWhenDrained([owner, id] { owner->Resume(id); });
    return CURL_WRITEFUNC_PAUSE;
  }
  // Written to the file and consumed on a worker.
  transfer.follower->Append(std::string_view(data, length));
  transfer.owner->collecting = true;
  transfer.written += length;
  NoteProgress(*transfer.owner, transfer);
  return length;
}

curl_off_t LimitForCurl(std::uint64_t bytes) {
  constexpr auto MAX = static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max());
  return static_cast<curl_off_t>(std::min(bytes, MAX));
}

void Configure(Transfer& transfer, CURL* easy) {
  transfer.easy = easy;
  curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
  const std::string& url = transfer.kind == TransferKind::Get ? transfer.get.url : transfer.file.url;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.errorBuffer);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, ALLOWED_PROTOCOLS);
  // A request that starts on https stays on https: a redirect to plain http would hand the rest
  // of the transfer to anyone on the path.
  const bool secure = url.size() >= 8 && std::equal(url.begin(), url.begin() + 8, "https://", [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : ALLOWED_PROTOCOLS);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!transfer.settings.caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, transfer.settings.caFile.c_str());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  if (transfer.kind == TransferKind::Get) {
    const auto timeout = transfer.settings.timeoutOverride.value_or(transfer.get.timeout);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, timeout.count())));
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, LimitForCurl(transfer.bodyCap));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnGetBody);
  } else {
    const FileTransferRequest& file = transfer.file;
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, file.connectTimeout.count())));
    const std::uint64_t remaining = file.expectedSize > transfer.offset ? file.expectedSize - transfer.offset : 0;
    if (file.expectedSize > 0) {
      const auto deadline = FileTransferDeadline(remaining, transfer.rate, transfer.settings.deadlineBase);
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                       static_cast<long>(std::min<std::int64_t>(deadline.count(), std::numeric_limits<long>::max())));
    }
    const long buffer = file.expectedSize == 0 ? FILE_BUFFER_BYTES
                                               : static_cast<long>(std::clamp<std::uint64_t>(
                                                     remaining, SMALL_FILE_BUFFER_BYTES, FILE_BUFFER_BYTES));
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, buffer);
    // The whole file's size bounds any answer, also a 200 to a range request.
    const std::uint64_t total = file.expectedSize > 0 ? file.expectedSize : transfer.settings.maxUnknownFileBytes;
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, LimitForCurl(total));
    if (transfer.offset > 0) {
      const std::string range = std::to_string(transfer.offset) + "-";
      curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnFileBody);
  }
}

/// Opens the destination and keeps its prefix; an error text when that fails.
std::optional<std::string> PrepareFile(Transfer& transfer) {
  const auto& path = transfer.file.destination;
  // A link planted in place of the partial file is removed, not written through.
  transfer.fd = base::files::OpenDescriptor(path, O_RDWR | O_CREAT | O_NOFOLLOW);
  if (transfer.fd < 0) return ErrnoText("cannot open", path);
  struct stat status {};
  if (::fstat(transfer.fd, &status) != 0) return ErrnoText("cannot inspect", path);
  std::uint64_t keep = std::min<std::uint64_t>(transfer.file.resumeOffset, static_cast<std::uint64_t>(status.st_size));
  // A kept prefix longer than the whole file cannot be right: start over.
  if (transfer.file.expectedSize > 0 && keep > transfer.file.expectedSize) keep = 0;
  if (static_cast<std::uint64_t>(status.st_size) != keep && ::ftruncate(transfer.fd, static_cast<off_t>(keep)) != 0) {
    return ErrnoText("cannot cut", path);
  }
  // The follower reads the kept prefix too, from byte 0, on a worker.
  transfer.consumer = transfer.file.consumer ? transfer.file.consumer : std::make_shared<HashConsumer>();
  std::string error;
  transfer.follower = BodyFollower::Open(path, transfer.consumer, *transfer.owner->bodyWorkers, error);
  if (!transfer.follower) return error;
  if (keep > 0 && ::lseek(transfer.fd, static_cast<off_t>(keep), SEEK_SET) < 0) return ErrnoText("cannot seek", path);
  transfer.follower->Kept(keep);
  transfer.offset = keep;
  transfer.cap = BodyCap(transfer);
  return std::nullopt;
}

std::string CurlErrorText(const Transfer& transfer, CURLcode code) {
  if (transfer.errorBuffer[0] != '\0') return transfer.errorBuffer;
  return curl_easy_strerror(code);
}

std::string StatusText(const Transfer& transfer, long code) {
  if (!transfer.statusLine.empty()) return transfer.statusLine;
  return "HTTP status " + std::to_string(code);
}

/// The outcome of a finished transfer, before any file checks.
struct Outcome {
  ResultKind result;
  std::string error;
};

Outcome Classify(const Transfer& transfer, CURLcode code, long responseCode) {
  switch (transfer.abort) {
    case Abort::Status: return {ResultKind::ProtocolError, StatusText(transfer, responseCode)};
    case Abort::TooLarge:
      return {ResultKind::DataProcessingError,
              "the answer is larger than the limit of " +
                  std::to_string(transfer.kind == TransferKind::Get ? transfer.bodyCap : transfer.cap) + " bytes"};
    case Abort::Encoding:
    case Abort::Write:
    case Abort::Consumer:
    case Abort::Range: return {ResultKind::DataProcessingError, transfer.abortDetail};
    case Abort::TooSlow:
      return {ResultKind::ConnectionError,
              "timed out: fewer than " + std::to_string(transfer.rate.bytesPerSecond) + " bytes per second over " +
                  std::to_string(transfer.rate.window.count()) + " s (" +
                  std::to_string(transfer.BodyBytesReceived()) + " bytes received in all)"};
    case Abort::None: break;
  }
  if (code == CURLE_OK) {
    if (!IsSuccessStatus(responseCode)) return {ResultKind::ProtocolError, StatusText(transfer, responseCode)};
    return {ResultKind::Success, {}};
  }
  if (code == CURLE_FILESIZE_EXCEEDED) {
    return {ResultKind::DataProcessingError, "the answer is larger than allowed: " + CurlErrorText(transfer, code)};
  }
  if (code == CURLE_TOO_MANY_REDIRECTS) return {ResultKind::ProtocolError, CurlErrorText(transfer, code)};
  return {ResultKind::ConnectionError, CurlErrorText(transfer, code)};
}

}  // namespace

// --- Settings ---

Settings Settings::Get() {
  std::lock_guard lock(g_settingsMutex);
  return g_settings;
}

// A transfer copies the settings when it starts, so a later Set leaves that copy as it was.
void Settings::Set(Settings settings) {
  std::lock_guard lock(g_settingsMutex);
  g_settings = std::move(settings);
}

// --- Client::Impl, main thread ---

std::shared_ptr<Mailbox> Client::Impl::MailboxOfCurrentWorld() {
  if (!engine::World::HasCurrent()) throw std::logic_error("http: a transfer needs a current engine world");
  engine::World& world = engine::World::Current();
  auto it = links.find(&world);
  // One link serves all transfers of a world, so they share its mailbox. The map holds a raw
  // pointer that ForgetWorld or the Client destructor must delete.
  if (it == links.end()) it = links.emplace(&world, new WorldLink(world, *this)).first;
  return it->second->MailboxOfWorld();
}

void Client::Impl::ForgetWorld(engine::World* world) {
  auto it = links.find(world);
  if (it == links.end()) return;
  WorldLink* link = it->second;
  links.erase(it);
  const std::shared_ptr<Mailbox> mailbox = link->MailboxOfWorld();
  mailbox->Close();
  std::erase_if(records, [&](const auto& entry) { return entry.second->mailbox == mailbox; });
  if (thread.joinable()) {
    Command command;
    command.type = Command::Type::CancelMailbox;
    command.mailbox = mailbox.get();
    Send(std::move(command), true);
  }
  world->RemoveFrameHook(link);
  delete link;
}

void Client::Impl::EnsureThread() {
  if (thread.joinable()) return;
  multi = curl_multi_init();
  if (multi == nullptr) throw std::runtime_error("http: curl_multi_init failed");
  if (!bodyWorkers) bodyWorkers = std::make_unique<BodyWorkers>();
  thread = std::thread([this] { Run(); });
}

void Client::Impl::Send(Command command, bool wait) {
  std::unique_lock lock(mutex);
  // A command already waiting has woken the network thread, which takes the whole list at once:
  // a frame that starts many transfers wakes it once.
  const bool wake = commands.empty();
  commands.push_back(std::move(command));
  const std::uint64_t sequence = ++commandsSent;
  if (wake) curl_multi_wakeup(multi);
  if (wait) acknowledged.wait(lock, [&] { return commandsDone >= sequence; });
}

void Client::Impl::Stop() {
  if (!thread.joinable()) return;
  Send(Command{}, true);
  thread.join();
  bodyWorkers.reset();  // every follower was stopped by the network thread's AbortAll
  // Closes the connections kept alive for reuse as well.
  curl_multi_cleanup(multi);
  multi = nullptr;
  records.clear();
}

void Client::Impl::DeliverGet(TransferId id, GetResponse response) {
  auto it = records.find(id);
  if (it == records.end()) return;
  // The record leaves the map before its callback runs, so the callback may start or cancel
  // transfers freely, and a second delivery for the id finds nothing.
  std::shared_ptr<Record> record = std::move(it->second);
  records.erase(it);
  // A cancel made before this point wins even over a response that arrived complete; the callback
  // still runs, with the error.
  if (record->cancelled) response = {ResultKind::ConnectionError, 0, {}, "transfer cancelled"};
  if (record->get) record->get(std::move(response));
}

void Client::Impl::DeliverFileDone(TransferId id, FileTransferResult result) {
  auto it = records.find(id);
  if (it == records.end()) return;
  std::shared_ptr<Record> record = std::move(it->second);
  records.erase(it);
  // The hash is cleared so that a cancelled transfer cannot pass for a finished file, even if it
  // had succeeded. Fields not set here keep their delivered values.
  if (record->cancelled) {
    result.result = ResultKind::ConnectionError;
    result.sha256Hex.clear();
    result.error = "transfer cancelled";
    result.cancelled = true;
  }
  if (record->file.onDone) record->file.onDone(result);
}

void Client::Impl::Dispatch(Delivery& delivery) {
  switch (delivery.kind) {
    case Delivery::Kind::Get: DeliverGet(delivery.id, std::move(delivery.get)); break;
    case Delivery::Kind::FileDone: DeliverFileDone(delivery.id, std::move(delivery.file)); break;
    case Delivery::Kind::Progress: DeliverProgress(delivery.id, *delivery.progress); break;
  }
}

void Client::Impl::DeliverProgress(TransferId id, ProgressCell& cell) {
  // Cleared before the bytes are read: clearing it afterwards could wipe out a mark set for a
  // newer count.
  cell.posted.store(false);
  auto it = records.find(id);
  if (it == records.end() || it->second->cancelled || !it->second->file.onProgress) return;
  std::shared_ptr<Record> record = it->second;  // the callback may start or cancel transfers
  record->file.onProgress(cell.bytes.load(std::memory_order_relaxed));
}

// --- Client::Impl, network thread ---

void Client::Impl::Run() {
  pthread_setname_np(pthread_self(), "hl-network");
  bool stopping = false;
  auto lastFlush = std::chrono::steady_clock::now();
  while (!stopping) {
    std::vector<Command> batch;
    std::uint64_t last = 0;
    {
      std::lock_guard lock(mutex);
      batch.swap(commands);
      last = commandsSent;
    }
    for (Command& command : batch) stopping = Handle(command) || stopping;
    if (stopping) {
      outbox.clear();
      AbortAll();
    }
    if (!batch.empty()) {
      std::lock_guard lock(mutex);
      commandsDone = last;
      acknowledged.notify_all();
    }
    if (stopping) break;

    int running = 0;
    curl_multi_perform(multi, &running);
    bool completed = false;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      Complete(message->easy_handle, message->data.result);
      completed = true;
    }
    // The poll below wakes at least once a second, so a silent transfer is checked as well.
    completed = StopSlowTransfers() || completed;
    if (completed) StartQueuedFiles();
    if (!finishing.empty()) std::erase_if(finishing, [](const auto& entry) { return entry.second->IsOver(); });
    FlushOutbox();
    // Bytes collected for the workers wait at most FLUSH_INTERVAL before they go to the file,
    // also when a transfer goes slow or stalls with a buffer partly filled.
    const auto now = std::chrono::steady_clock::now();
    if (now - lastFlush >= FLUSH_INTERVAL) {
      lastFlush = now;
      collecting = false;
      for (auto& [id, transfer] : active) {
        if (transfer->follower && transfer->follower->Flush()) collecting = true;
      }
    }
    if (completed) continue;  // new handles want a perform before the next wait
    curl_multi_poll(multi, nullptr, 0, collecting ? static_cast<int>(FLUSH_INTERVAL.count()) : 1000, nullptr);
  }
}

void Client::Impl::Post(const std::shared_ptr<Mailbox>& mailbox, Delivery delivery) {
  if (outbox.empty() || outbox.back().first != mailbox) {
    auto same = std::find_if(outbox.begin(), outbox.end(), [&](const auto& entry) { return entry.first == mailbox; });
    if (same == outbox.end()) {
      outbox.emplace_back(mailbox, std::vector<Delivery>{});
    } else if (same + 1 != outbox.end()) {
      std::rotate(same, same + 1, outbox.end());  // keeps the found entry last, for the common case
    }
  }
  outbox.back().second.push_back(std::move(delivery));
}

void Client::Impl::FlushOutbox() {
  for (auto& [mailbox, deliveries] : outbox) {
    if (deliveries.empty()) continue;
    mailbox->Post([this, deliveries = std::move(deliveries)]() mutable {
      for (Delivery& delivery : deliveries) Dispatch(delivery);
    });
  }
  outbox.clear();
}

CURL* Client::Impl::TakeEasy() {
  if (spareEasy.empty()) return curl_easy_init();
  CURL* easy = spareEasy.back();
  spareEasy.pop_back();
  return easy;
}

void Client::Impl::ReleaseEasy(CURL* easy) {
  if (spareEasy.size() >= SPARE_EASY_HANDLES) {
    curl_easy_cleanup(easy);
    return;
  }
  curl_easy_reset(easy);
  spareEasy.push_back(easy);
}

bool Client::Impl::GroupIsFull(const Transfer& transfer) const {
  if (transfer.file.group == 0) return false;
  auto it = activeInGroup.find(transfer.file.group);
  return it != activeInGroup.end() && it->second >= std::max(1, transfer.file.groupLimit);
}

bool Client::Impl::Handle(Command& command) {
  switch (command.type) {
    case Command::Type::Start:
      if (command.transfer->kind == TransferKind::File) {
        queuedFiles.push_back(std::move(command.transfer));
        StartQueuedFiles();
      } else {
        Activate(std::move(command.transfer));
      }
      return false;
    case Command::Type::Cancel:
      for (TransferId id : command.ids) CancelOnNetwork(id);
      StartQueuedFiles();  // once the whole batch is gone, so that none of it starts meanwhile
      return false;
    case Command::Type::CancelMailbox: {
      std::vector<TransferId> ids;
      for (const auto& [id, transfer] : active) {
        if (transfer->mailbox.get() == command.mailbox) ids.push_back(id);
      }
      for (TransferId id : ids) {
        StopFollower(*active.at(id));
        Remove(*active.at(id));
        active.erase(id);
      }
      std::erase_if(finishing, [&](auto& entry) {
        if (entry.first->mailbox.get() != command.mailbox) return false;
        entry.second->Stop();
        return true;
      });
      std::erase_if(queuedFiles, [&](const auto& transfer) { return transfer->mailbox.get() == command.mailbox; });
      StartQueuedFiles();
      return false;
    }
    case Command::Type::SetLimit:
      maxFiles = command.limit;
      StartQueuedFiles();
      return false;
    case Command::Type::Resume:
      for (TransferId id : command.ids) {
        auto it = active.find(id);
        if (it == active.end() || !it->second->paused || it->second->easy == nullptr) continue;
        it->second->paused = false;
        curl_easy_pause(it->second->easy, CURLPAUSE_CONT);
      }
      return false;
    case Command::Type::Stop: return true;
  }
  return false;
}

void Client::Impl::Activate(std::unique_ptr<Transfer> transfer) {
  Transfer& t = *transfer;
  if (t.kind == TransferKind::File) {
    if (auto error = PrepareFile(t)) {
      FileTransferResult result;
      result.result = ResultKind::DataProcessingError;
      result.error = *error;
      PostFileResult(t, std::move(result));
      return;
    }
    if (t.file.expectedSize > 0 && t.offset == t.file.expectedSize) {
      // Every byte is already there: nothing to ask the server.
      FileTransferResult result;
      result.result = ResultKind::Success;
      result.fileSize = t.offset;
      FinishFile(std::move(transfer), std::move(result));
      return;
    }
  }
  CURL* easy = TakeEasy();
  if (easy == nullptr) {
    if (t.kind == TransferKind::File) {
      FileTransferResult result;
      result.error = "curl_easy_init failed";
      PostFileResult(t, std::move(result));
    } else {
      Delivery delivery;
      delivery.kind = Delivery::Kind::Get;
      delivery.id = t.id;
      delivery.get = {ResultKind::ConnectionError, 0, {}, "curl_easy_init failed"};
      Post(t.mailbox, std::move(delivery));
    }
    return;
  }
  Configure(t, easy);
  t.samples.emplace_back(std::chrono::steady_clock::now(), 0);
  if (t.kind == TransferKind::File) {
    ++activeFiles;
    if (t.file.group != 0) ++activeInGroup[t.file.group];
  }
  curl_multi_add_handle(multi, easy);
  active.emplace(t.id, std::move(transfer));
}

void Client::Impl::StartQueuedFiles() {
  // In order, except that a transfer whose group runs its limit already lets later ones pass.
  for (auto it = queuedFiles.begin(); it != queuedFiles.end() && activeFiles < maxFiles;) {
    if (GroupIsFull(**it)) {
      ++it;
      continue;
    }
    std::unique_ptr<Transfer> next = std::move(*it);
    it = queuedFiles.erase(it);
    Activate(std::move(next));
  }
}

void Client::Impl::PostFileResult(Transfer& transfer, FileTransferResult result) {
  Delivery delivery;
  delivery.kind = Delivery::Kind::FileDone;
  delivery.id = transfer.id;
  delivery.file = std::move(result);
  Post(transfer.mailbox, std::move(delivery));
}

void Client::Impl::Remove(Transfer& transfer) {
  if (transfer.easy != nullptr) {
    curl_multi_remove_handle(multi, transfer.easy);
    ReleaseEasy(transfer.easy);
    transfer.easy = nullptr;
    if (transfer.kind == TransferKind::File) {
      --activeFiles;
      if (transfer.file.group != 0) {
        auto it = activeInGroup.find(transfer.file.group);
        if (it != activeInGroup.end() && --it->second <= 0) activeInGroup.erase(it);
      }
    }
  }
  if (transfer.fd >= 0) {
    ::close(transfer.fd);
    transfer.fd = -1;
  }
}

void Client::Impl::Complete(CURL* easy, CURLcode code) {
  Transfer* raw = nullptr;
  curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
  auto it = active.find(raw->id);
  std::unique_ptr<Transfer> transfer = std::move(it->second);
  active.erase(it);
  Transfer& t = *transfer;
  const long responseCode = ResponseCode(easy);

  if (t.kind == TransferKind::Get) {
    const Outcome outcome = Classify(t, code, responseCode);
    GetResponse response{outcome.result, responseCode, {}, outcome.error};
    if (outcome.result == ResultKind::Success) response.body = std::move(t.body);
    Remove(t);
    Delivery delivery;
    delivery.kind = Delivery::Kind::Get;
    delivery.id = t.id;
    delivery.get = std::move(response);
    Post(t.mailbox, std::move(delivery));
    return;
  }

  // An empty 2xx body never reached the write callback: check the answer now.
  if (code == CURLE_OK && !t.bodyChecked && t.abort == Abort::None) BeginFileBody(t);
  Outcome outcome = Classify(t, code, responseCode);
  FileTransferResult result;
  result.responseCode = responseCode;
  result.fileSize = t.offset + t.written;
  if (outcome.result == ResultKind::Success && t.file.expectedSize > 0 && result.fileSize != t.file.expectedSize) {
    outcome = {ResultKind::DataProcessingError, "the file has " + std::to_string(result.fileSize) + " bytes, expected " +
                                                    std::to_string(t.file.expectedSize)};
  }
  const int fd = t.fd;
  t.fd = -1;
  if (fd >= 0 && ::close(fd) != 0 && outcome.result == ResultKind::Success) {
    outcome = {ResultKind::DataProcessingError, ErrnoText("cannot close", t.file.destination)};
  }
  result.result = outcome.result;
  result.error = std::move(outcome.error);
  Remove(t);
  if (result.result == ResultKind::Success) {
    FinishFile(std::move(transfer), std::move(result));
    return;
  }
  // The bytes still waiting for a worker go to the file first: a resumed try keeps them.
  result.fileSize = StopFollower(t);
  PostFileResult(t, std::move(result));
}

std::uint64_t Client::Impl::StopFollower(Transfer& transfer) {
  if (transfer.follower) return transfer.follower->Stop();
  return transfer.offset;
}

void Client::Impl::FinishFile(std::unique_ptr<Transfer> transfer, FileTransferResult result) {
  // The follower ends the file on a worker and posts the result itself; the transfer waits in
  // finishing meanwhile, where a cancel or a world's end still finds it.
  std::shared_ptr<BodyFollower> follower = transfer->follower;
  // The reports made so far go first, so that no progress report follows the result.
  FlushOutbox();
  auto hash = std::dynamic_pointer_cast<HashConsumer>(transfer->consumer);
  follower->Complete([this, mailbox = transfer->mailbox, id = transfer->id, hash,
                                       result = std::move(result)](std::optional<std::string> error) mutable {
    if (error) {
      result.result = ResultKind::DataProcessingError;
      result.error = std::move(*error);
    } else if (hash) {
      result.sha256Hex = hash->Hex();
    }
    Delivery delivery;
    delivery.kind = Delivery::Kind::FileDone;
    delivery.id = id;
    delivery.file = std::move(result);
    mailbox->Post([this, delivery = std::move(delivery)]() mutable { Dispatch(delivery); });
  });
  finishing.emplace_back(std::move(transfer), std::move(follower));
}

void Client::Impl::Resume(TransferId id) {
  Command command;
  command.type = Command::Type::Resume;
  command.ids.push_back(id);
  Send(std::move(command), false);
}

void Client::Impl::CancelOnNetwork(TransferId id) {
  std::unique_ptr<Transfer> transfer;
  if (auto it = active.find(id); it != active.end()) {
    transfer = std::move(it->second);
    active.erase(it);
    StopFollower(*transfer);
    Remove(*transfer);
  } else if (auto done = std::find_if(finishing.begin(), finishing.end(), [id](const auto& entry) { return entry.first->id == id; });
             done != finishing.end()) {
    done->second->Stop();
    transfer = std::move(done->first);
    finishing.erase(done);
  } else {
    auto queued = std::find_if(queuedFiles.begin(), queuedFiles.end(), [id](const auto& t) { return t->id == id; });
    if (queued == queuedFiles.end()) return;  // finished already; its report is on its way
    transfer = std::move(*queued);
    queuedFiles.erase(queued);
  }
  if (transfer->kind == TransferKind::File) {
    FileTransferResult result;
    result.cancelled = true;
    PostFileResult(*transfer, std::move(result));
  } else {
    Delivery delivery;
    delivery.kind = Delivery::Kind::Get;
    delivery.id = id;
    Post(transfer->mailbox, std::move(delivery));
  }
}

bool Client::Impl::StopSlowTransfers() {
  const auto now = std::chrono::steady_clock::now();
  std::vector<CURL*> slow;
  for (auto& [id, transfer] : active) {
    if (transfer->easy != nullptr && transfer->IsTooSlow(now)) slow.push_back(transfer->easy);
  }
  for (CURL* easy : slow) {
    Transfer* transfer = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
    transfer->abort = Abort::TooSlow;
    Complete(easy, CURLE_OPERATION_TIMEDOUT);
  }
  return !slow.empty();
}

void Client::Impl::AbortAll() {
  for (auto& [id, transfer] : active) {
    StopFollower(*transfer);
    Remove(*transfer);
  }
  for (auto& [transfer, follower] : finishing) follower->Stop();
  finishing.clear();
  active.clear();
  queuedFiles.clear();
  activeFiles = 0;
  activeInGroup.clear();
  for (CURL* easy : spareEasy) curl_easy_cleanup(easy);
  spareEasy.clear();
}

// --- Client ---

Client& Client::Instance() {
  static Client client;
  return client;
}

Client::Client() : impl_(std::make_unique<Impl>()) {}

// Links still in the map belong to worlds that have not shut down, so each hook is removed before
// its link is deleted.
Client::~Client() {
  impl_->Stop();
  for (auto& [world, link] : impl_->links) {
    world->RemoveFrameHook(link);
    delete link;
  }
  impl_->links.clear();
}

TransferId Client::StartFile(FileTransferRequest request, FileTransferCallbacks callbacks) {
  auto mailbox = impl_->MailboxOfCurrentWorld();
  const TransferId id = impl_->nextId++;
  auto record = std::make_shared<Record>();
  record->kind = TransferKind::File;
  record->mailbox = mailbox;
  record->file = std::move(callbacks);
  impl_->records.emplace(id, std::move(record));

  auto transfer = std::make_unique<Transfer>();
  transfer->id = id;
  transfer->owner = impl_.get();
  transfer->kind = TransferKind::File;
  transfer->mailbox = std::move(mailbox);
  transfer->settings = Settings::Get();
  transfer->rate = request.rateLimit.value_or(transfer->settings.rateLimit);
  transfer->file = std::move(request);
  transfer->progress = std::make_shared<ProgressCell>();

  impl_->EnsureThread();
  Command command;
  command.type = Command::Type::Start;
  command.transfer = std::move(transfer);
  impl_->Send(std::move(command), false);
  return id;
}

TransferId Client::StartGet(GetRequest request, std::function<void(GetResponse)> onDone) {
  auto mailbox = impl_->MailboxOfCurrentWorld();
  const TransferId id = impl_->nextId++;
  auto record = std::make_shared<Record>();
  record->kind = TransferKind::Get;
  record->mailbox = mailbox;
  record->get = std::move(onDone);
  impl_->records.emplace(id, std::move(record));

  auto transfer = std::make_unique<Transfer>();
  transfer->id = id;
  transfer->owner = impl_.get();
  transfer->kind = TransferKind::Get;
  transfer->mailbox = std::move(mailbox);
  transfer->settings = Settings::Get();
  transfer->bodyCap = request.maxBodyBytes.value_or(transfer->settings.maxBodyBytes);
  transfer->rate = request.rateLimit.value_or(transfer->settings.rateLimit);
  transfer->get = std::move(request);

  impl_->EnsureThread();
  Command command;
  command.type = Command::Type::Start;
  command.transfer = std::move(transfer);
  impl_->Send(std::move(command), false);
  return id;
}

void Client::Cancel(TransferId id) { Cancel(std::vector<TransferId>{id}); }

void Client::Cancel(const std::vector<TransferId>& ids) {
  Command command;
  command.type = Command::Type::Cancel;
  for (TransferId id : ids) {
    auto it = impl_->records.find(id);
    if (it == impl_->records.end() || it->second->cancelled) continue;
    it->second->cancelled = true;
    command.ids.push_back(id);
  }
  if (command.ids.empty() || !impl_->thread.joinable()) return;
  impl_->Send(std::move(command), true);
}

void Client::SetMaxConcurrentFiles(int count) {
  maxConcurrentFiles_ = std::max(1, count);
  impl_->EnsureThread();
  Command command;
  command.type = Command::Type::SetLimit;
  command.limit = maxConcurrentFiles_;
  impl_->Send(std::move(command), false);
}

std::size_t Client::PendingCount() const { return impl_->records.size(); }

TransferGroupId Client::NewTransferGroup() { return impl_->nextGroup.fetch_add(1); }

void Client::Shutdown() { impl_->Stop(); }

std::chrono::milliseconds FileTransferDeadline(std::uint64_t remainingBytes, const RateLimit& rate,
                                               std::chrono::seconds base) {
  const std::uint64_t perSecond = std::max<std::uint64_t>(1, rate.bytesPerSecond);
  // The division rounds up. With 1000 bytes left at 300 bytes per second and a base of 10 s, (1000
  // + 299) / 300 gives 4, so the deadline is 14 s, returned as 14000 ms. A rate of zero counts as
  // one byte per second.
  const std::uint64_t seconds = static_cast<std::uint64_t>(base.count()) + (remainingBytes + perSecond - 1) / perSecond;
  constexpr std::uint64_t MOST = std::uint64_t{1} << 40;  // far beyond any real transfer, and no overflow
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(seconds, MOST) * 1000));
}

// --- the task form ---

tasks::Task<GetResponse> Get(GetRequest request) {
  // The callback holds its own copy of the source, which outlives this function. A cancelled
  // transfer completes the task with a ConnectionError response.
  tasks::CompletionSource<GetResponse> source;
  tasks::Task<GetResponse> task = source.GetTask();
  (void)Client::Instance().StartGet(std::move(request),
                                    [source](GetResponse response) mutable { source.SetResult(std::move(response)); });
  return task;
}

}  // namespace hotlaunch::http

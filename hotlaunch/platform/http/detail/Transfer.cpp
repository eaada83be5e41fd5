#include <hotlaunch/platform/http/detail/Transfer.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Text.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/http/BodyFollower.h>
#include <hotlaunch/platform/http/detail/NetworkThread.h>

namespace hotlaunch::http {
namespace detail {

namespace {

constexpr long MAX_REDIRECTS = 5;
constexpr const char* ALLOWED_PROTOCOLS = "http,https";
// libcurl's receive buffer of a file transfer: its largest for large files (fewer, larger writes
// and hash updates), no larger than the file for small ones (it is allocated per transfer).
constexpr long FILE_BUFFER_BYTES = 512 * 1024;
constexpr long SMALL_FILE_BUFFER_BYTES = 16 * 1024;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const auto a = static_cast<unsigned char>(text[i]);
    const auto b = static_cast<unsigned char>(prefix[i]);
    if (std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}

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

void NoteProgress(NetworkThread& network, Transfer& transfer) {
  ProgressCell& cell = *transfer.progress;
  cell.bytes.store(transfer.offset + transfer.written, std::memory_order_relaxed);
  if (cell.posted.exchange(true)) return;
  Delivery delivery;
  delivery.kind = Delivery::Kind::Progress;
  delivery.id = transfer.id;
  delivery.progress = transfer.progress;
  network.Post(transfer.mailbox, std::move(delivery));
}

bool Truncate(Transfer& transfer, std::uint64_t length) {
  const int fd = transfer.follower ? transfer.follower->Descriptor() : transfer.fd;
  if (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
    transfer.abort = Abort::Write;
    transfer.abortDetail = ErrnoText("cannot cut", transfer.file.destination);
    return false;
  }
  return true;
}

/// Bounds the answer's body by what the file still lacks (by the limit for files of unknown size),
/// and tells the follower what to expect.
void SetBodyCap(Transfer& transfer) {
  const std::uint64_t total =
      transfer.file.expectedSize > 0 ? transfer.file.expectedSize : transfer.settings.maxUnknownFileBytes;
  transfer.cap = total > transfer.offset ? total - transfer.offset : 0;
  if (transfer.file.expectedSize > 0) transfer.follower->Expect(transfer.cap);
}

std::size_t OnFileBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!transfer.bodyChecked && !BeginFileBody(transfer)) return CURL_WRITEFUNC_ERROR;
  if (length > transfer.cap - transfer.written) {
    transfer.abort = Abort::TooLarge;
    return CURL_WRITEFUNC_ERROR;
  }
  if (const base::Status status = transfer.follower->Error(); !status) {
    transfer.abort = Abort::Consumer;
    transfer.abortDetail = status.ErrorText();
    return CURL_WRITEFUNC_ERROR;
  }
  const std::uint64_t inFile = transfer.offset + transfer.written;
  if (inFile - std::min(inFile, transfer.follower->Consumed()) > BodyFollower::MAX_LAG_BYTES) {
    // The reader is far behind: hold the bytes in the socket until it catches up. libcurl hands
    // the same bytes again after the pause.
    transfer.paused = true;
    NetworkThread* owner = transfer.owner;
    const TransferId id = transfer.id;
    transfer.follower->ResumeWhenCaughtUp([owner, id] { owner->Resume(id); });
    return CURL_WRITEFUNC_PAUSE;
  }
  if (transfer.owner->Workers().Waiting() > BodyWorkers::MAX_WAITING_BYTES) {
    // The workers are behind with the bytes of all transfers together (of finished ones too).
    transfer.paused = true;
    NetworkThread* owner = transfer.owner;
    const TransferId id = transfer.id;
    transfer.owner->Workers().ResumeWhenDrained([owner, id] { owner->Resume(id); });
    return CURL_WRITEFUNC_PAUSE;
  }
  // Written to the file and consumed on a worker.
  transfer.follower->Append(std::string_view(data, length));
  transfer.owner->NoteCollecting();
  transfer.written += length;
  NoteProgress(*transfer.owner, transfer);
  return length;
}

curl_off_t LimitForCurl(std::uint64_t bytes) {
  constexpr auto MAX = static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max());
  return static_cast<curl_off_t>(std::min(bytes, MAX));
}

/// Opens (or creates) the file a transfer writes. A link planted in place of the partial file is
/// removed, not written through.
int OpenDestination(const std::filesystem::path& path) {
  return base::files::OpenDescriptor(path, O_RDWR | O_CREAT | O_NOFOLLOW);
}

std::string CurlErrorText(const Transfer& transfer, CURLcode code) {
  if (transfer.errorBuffer[0] != '\0') return transfer.errorBuffer;
  return curl_easy_strerror(code);
}

std::string StatusText(const Transfer& transfer, long code) {
  if (!transfer.statusLine.empty()) return transfer.statusLine;
  return "HTTP status " + std::to_string(code);
}

}  // namespace

std::string ErrnoText(std::string_view what, const std::filesystem::path& file) {
  return std::string(what) + " " + file.string() + ": " + std::strerror(errno);
}

// --- Mailbox ---

void Mailbox::Post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (queue_ != nullptr) queue_->Post(std::move(work));
}

void Mailbox::Close() {
  std::lock_guard lock(mutex_);
  queue_ = nullptr;
}

// --- Transfer ---

Transfer::~Transfer() {
  if (easy != nullptr) curl_easy_cleanup(easy);
  if (fd >= 0) ::close(fd);
}

bool Transfer::IsTooSlow(std::chrono::steady_clock::time_point now) {
  constexpr auto SAMPLE_EVERY = std::chrono::milliseconds(250);
  const std::uint64_t received = BodyBytesReceived();
  if (samples.empty() || now - samples.back().first >= SAMPLE_EVERY) samples.emplace_back(now, received);
  const auto windowStart = now - rate.window;
  while (samples.size() >= 2 && samples[1].first <= windowStart) samples.pop_front();
  if (samples.front().first > windowStart) return false;  // younger than one window
  const std::uint64_t least = std::uint64_t{rate.bytesPerSecond} * static_cast<std::uint64_t>(rate.window.count());
  return received - samples.front().second < least;
}

long ResponseCode(CURL* easy) {
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  return code;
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
      transfer.abortDetail =
          "the range answer \"" + range + "\" does not start at byte " + std::to_string(transfer.offset);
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
    SetBodyCap(transfer);
    NoteProgress(*transfer.owner, transfer);
  }
  return true;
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
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<std::int64_t>(1, file.connectTimeout.count())));
    const std::uint64_t remaining = file.expectedSize > transfer.offset ? file.expectedSize - transfer.offset : 0;
    if (file.expectedSize > 0) {
      const auto deadline = FileTransferDeadline(remaining, transfer.rate, transfer.settings.deadlineBase);
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                       static_cast<long>(std::min<std::int64_t>(deadline.count(), std::numeric_limits<long>::max())));
    }
    const long buffer =
        file.expectedSize == 0
            ? FILE_BUFFER_BYTES
            : static_cast<long>(std::clamp<std::uint64_t>(remaining, SMALL_FILE_BUFFER_BYTES, FILE_BUFFER_BYTES));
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

base::Status PrepareFile(Transfer& transfer, BodyWorkers& workers) {
  const auto& path = transfer.file.destination;
  struct stat status {};
  if (transfer.file.descriptor && *transfer.file.descriptor) {
    // Opened by the caller, with the length it says.
    transfer.fd = transfer.file.descriptor->Release();
    status.st_size = static_cast<off_t>(transfer.file.resumeOffset);
  } else if (transfer.file.anchor) {
    // The status is the one the open took to find a regular file.
    auto opened = transfer.file.anchor->OpenFile(transfer.file.anchoredPath, O_RDWR | O_CREAT, 0644, &status);
    transfer.fd = opened ? opened->Release() : -1;
    if (transfer.fd < 0) return base::Error{ErrnoText("cannot open", path)};
  } else {
    transfer.fd = OpenDestination(path);
    if (transfer.fd < 0) return base::Error{ErrnoText("cannot open", path)};
    if (::fstat(transfer.fd, &status) != 0) return base::Error{ErrnoText("cannot inspect", path)};
  }
  std::uint64_t keep = std::min<std::uint64_t>(transfer.file.resumeOffset, static_cast<std::uint64_t>(status.st_size));
  // A kept prefix longer than the whole file cannot be right: start over.
  if (transfer.file.expectedSize > 0 && keep > transfer.file.expectedSize) keep = 0;
  if (static_cast<std::uint64_t>(status.st_size) != keep && ::ftruncate(transfer.fd, static_cast<off_t>(keep)) != 0) {
    return base::Error{ErrnoText("cannot cut", path)};
  }
  // The follower reads the kept prefix too, from byte 0, on a worker. It takes over the one
  // descriptor of the file: every write and read is positioned, so nothing needs a second one.
  transfer.consumer = transfer.file.consumer;
  transfer.follower = BodyFollower::Adopt(transfer.fd, path.string(), transfer.consumer, workers);
  transfer.fd = -1;
  transfer.follower->Kept(keep);
  transfer.offset = keep;
  SetBodyCap(transfer);
  return {};
}

Outcome Classify(const Transfer& transfer, CURLcode code, long responseCode) {
  switch (transfer.abort) {
    case Abort::Status:
      return {ResultKind::ProtocolError, StatusText(transfer, responseCode)};
    case Abort::TooLarge:
      return {ResultKind::DataProcessingError,
              "the answer is larger than the limit of " +
                  std::to_string(transfer.kind == TransferKind::Get ? transfer.bodyCap : transfer.cap) + " bytes"};
    case Abort::Encoding:
    case Abort::Write:
    case Abort::Consumer:
    case Abort::Range:
      return {ResultKind::DataProcessingError, transfer.abortDetail};
    case Abort::TooSlow:
      return {ResultKind::ConnectionError,
              "timed out: fewer than " + std::to_string(transfer.rate.bytesPerSecond) + " bytes per second over " +
                  std::to_string(transfer.rate.window.count()) + " s (" + std::to_string(transfer.BodyBytesReceived()) +
                  " bytes received in all)"};
    case Abort::None:
      break;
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

}  // namespace detail
}  // namespace hotlaunch::http

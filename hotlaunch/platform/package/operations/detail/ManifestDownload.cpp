#include <hotlaunch/platform/package/operations/detail/ManifestDownload.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/http/HttpClient.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>
#include <hotlaunch/platform/package/forms/StoredManifest.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/manifest/ManifestCheck.h>
#include <hotlaunch/platform/package/operations/PackageState.h>
#include <hotlaunch/platform/package/operations/detail/OnDisk.h>
#include <hotlaunch/platform/package/operations/detail/ServerFetch.h>
#include <hotlaunch/platform/tasks/Scheduler.h>

namespace hotlaunch::package::detail {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MAX_MANIFEST_BYTES = PackageLayout::MAX_MANIFEST_BYTES;
constexpr std::size_t MAX_SIGNATURE_FILE_BYTES = PackageLayout::MAX_SIGNATURE_FILE_BYTES;
/// A manifest's stored form is fetched into memory, up to this (or the bound of the size its
/// version record names): 32 MiB holds the stored form of a manifest of some 600,000 entries. The
/// plain file, streamed through the cache, serves a manifest whose stored form is larger.
constexpr std::size_t MAX_STORED_MANIFEST_BYTES = std::size_t{32} << 20;

/// Cancels a transfer that is still running at the deadline, checked once a frame against the
/// clock (not the game's time); ends once the transfer is done.
tasks::Task<> CancelWhenLate(http::TransferId id, tasks::CompletionSource<http::FileTransferResult> done,
                             std::chrono::steady_clock::time_point deadline, std::shared_ptr<bool> late) {
  while (!done.IsDone()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      *late = true;
      http::Client::Instance().Cancel(id);
      co_return;
    }
    co_await tasks::NextFrame();
  }
}

/// A file transfer as a task that finishes on the main thread; one still running after timeout
/// is stopped and fails as timed out.
tasks::Task<http::FileTransferResult> TransferFile(http::FileTransferRequest request, std::chrono::seconds timeout) {
  tasks::CompletionSource<http::FileTransferResult> done;
  http::FileTransferCallbacks callbacks;
  callbacks.onDone = [done](const http::FileTransferResult& result) mutable { done.SetResult(result); };
  const http::TransferId id = http::Client::Instance().StartFile(std::move(request), std::move(callbacks));
  auto late = std::make_shared<bool>(false);
  CancelWhenLate(id, done, std::chrono::steady_clock::now() + timeout, late).Forget();
  tasks::Task<http::FileTransferResult> waiting = done.GetTask();
  http::FileTransferResult result = co_await waiting;
  if (*late && result.cancelled) {
    result.result = http::ResultKind::ConnectionError;
    result.error = "timed out after " + std::to_string(timeout.count()) + " s";
  }
  co_return result;
}

/// Where a manifest download is written: a file of the cache's manifest folder (made when
/// missing, a link planted there removed), or without a cache a new file of the system's
/// temporary folder. Blocking.
[[nodiscard]] base::Result<fs::path> PrepareManifestDownload(const std::shared_ptr<CacheStore>& cache,
                                                             const std::string& manifestName) {
  if (cache) {
    const fs::path folder = cache->ManifestFolder();
    const fs::path part = folder / (manifestName + ".part");
    // A link planted at the file or at a folder on its way is removed (and reported to the log)
    // first, never written through; then the folder is made anew where a link stood.
    if (const auto removed = base::files::RemovePlantedLink(part); !removed) return base::Error{removed.ErrorText()};
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return base::Error{"cannot create " + folder.string() + ": " + ec.message()};
    return part;
  }
  std::error_code ec;
  std::string path = (fs::temp_directory_path(ec) / (manifestName + ".XXXXXX")).string();
  if (ec) return base::Error{"no temporary folder: " + ec.message()};
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return base::Error{"cannot create " + path + ": " + std::strerror(errno)};
  ::close(fd);
  return fs::path(path);
}

/// The downloaded manifest bytes with their signature, fetched when a publisher key is configured.
tasks::Task<base::Result<DownloadedManifest>> WithSignature(std::shared_ptr<PackageState> package, std::string version,
                                                            std::string bytes, int timeoutSeconds) {
  DownloadedManifest downloaded;
  downloaded.bytes = std::make_shared<const std::string>(std::move(bytes));
  if (!package->publisherKey.empty()) {
    base::Result<std::string> signature =
        co_await FetchFirst(package->RemoteUrls(PackageLayout::SignatureFileName(package->name, version)),
                            timeoutSeconds, MAX_SIGNATURE_FILE_BYTES);
    if (!signature) {
      co_return base::Error{"cannot download the signature of the manifest of package " + package->name + " " +
                            version + ": " + signature.ErrorText()};
    }
    downloaded.signature = std::move(*signature);
  }
  co_return downloaded;
}

/// The stored form of the manifest, decoded and held to the record: the manifest's bytes, or none
/// when the server has no such form or the form is not those bytes (logged; the plain file follows).
tasks::Task<std::optional<std::string>> FetchStoredForm(std::shared_ptr<PackageState> package, std::string manifestName,
                                                        std::optional<VersionRecord> record, std::uint64_t cap,
                                                        int timeoutSeconds) {
  const std::string storedName = StoredManifestFileName(manifestName);
  tasks::Task<base::Result<std::string>> fetchingStored =
      FetchFirst(package->RemoteUrls(storedName), timeoutSeconds,
                 record ? std::min<std::uint64_t>(StoredManifestBound(cap), MAX_STORED_MANIFEST_BYTES)
                        : std::uint64_t{MAX_STORED_MANIFEST_BYTES});
  base::Result<std::string> stored = co_await fetchingStored;
  if (!stored) co_return std::nullopt;
  auto frame = std::make_shared<std::string>(std::move(*stored));
  auto bytes = std::make_shared<base::Result<std::string>>(base::Error{});
  tasks::Task<> decoding = OnDisk(package->cache, [frame, bytes, cap] { *bytes = DecodeStoredManifest(*frame, cap); });
  co_await decoding;
  base::Status judged = *bytes ? base::Status{} : base::Status{base::Error{bytes->ErrorText()}};
  if (judged && record &&
      ((*bytes)->size() != record->manifestSize || base::Sha256::Of(**bytes) != record->manifestSha256)) {
    judged = base::Error{"it is not the manifest the version record names"};
  }
  if (!judged) {
    engine::Log::Warning("Package " + package->name + ": the stored form " + storedName + " is refused (" +
                         judged.ErrorText() + "); fetching the manifest itself");
    co_return std::nullopt;
  }
  co_return std::move(**bytes);
}

/// The manifest body check that, when the signed record gives the size, keeps the bytes it
/// passed: exactly the bytes it hashed, and those the transfer wrote to its file. Without a size
/// the bytes go to the file only, so that a body that never ends costs disk up to the cap, never
/// memory.
class KeptBody final : public http::BodyConsumer {
 public:
  KeptBody(std::string where, std::uint64_t cap, std::optional<ManifestBodyCheck::Expected> expected)
      : check_(std::move(where), cap, expected), keeps_(expected.has_value()) {
    if (expected) bytes_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(expected->size, cap)));
  }

  void Restart() override {
    check_.Restart();
    bytes_.clear();
  }
  [[nodiscard]] base::Status Consume(std::string_view bytes) override {
    base::Status taken = check_.Consume(bytes);
    if (taken && keeps_) bytes_.append(bytes);
    return taken;
  }
  [[nodiscard]] base::Status Finish() override { return check_.Finish(); }

  const ManifestBodyCheck& Check() const { return check_; }
  bool KeepsBytes() const { return keeps_; }
  std::string TakeBytes() { return std::move(bytes_); }

 private:
  ManifestBodyCheck check_;
  const bool keeps_;
  std::string bytes_;
};

/// What the plain manifest file gave: its bytes, the file they are in when it is kept for the
/// store, and what its checksum line covers when that was hashed on arrival.
struct StreamedManifest {
  std::string bytes;
  std::optional<fs::path> part;
  std::optional<ChecksumCover> cover;
};

/// The plain manifest file streamed into a temporary file and checked while it arrives; its bytes
/// once they passed. The file is removed unless it passed and is the cache's, kept for the store.
/// failed begins each error of the transfer.
tasks::Task<base::Result<StreamedManifest>> StreamPlainManifest(std::shared_ptr<PackageState> package,
                                                                std::string manifestName,
                                                                std::optional<VersionRecord> record, std::uint64_t cap,
                                                                int timeoutSeconds, std::string failed) {
  const std::shared_ptr<CacheStore> cache = package->cache;
  auto part = std::make_shared<base::Result<fs::path>>(base::Error{});
  tasks::Task<> preparing =
      OnDisk(cache, [part, cache, manifestName] { *part = PrepareManifestDownload(cache, manifestName); });
  co_await preparing;
  if (!*part) co_return base::Error{failed + part->ErrorText()};
  const fs::path path = **part;

  std::optional<ManifestBodyCheck::Expected> expected;
  if (record) expected = ManifestBodyCheck::Expected{record->manifestSize, record->manifestSha256};
  // The whole answer, as for every request of the update, within the caller's time-out.
  const std::chrono::seconds timeout(std::max(1, timeoutSeconds));
  std::string errors;
  base::Status refusal;
  std::shared_ptr<KeptBody> arrived;
  for (const std::string& url : package->RemoteUrls(manifestName)) {
    auto body = std::make_shared<KeptBody>(manifestName + " from the server", cap, expected);
    http::FileTransferRequest request;
    request.url = url;
    request.destination = path;
    request.expectedSize = record && record->manifestSize <= MAX_MANIFEST_BYTES ? record->manifestSize : 0;
    request.connectTimeout = std::min<std::chrono::milliseconds>(request.connectTimeout, timeout);
    request.consumer = body;
    tasks::Task<http::FileTransferResult> transferring = TransferFile(std::move(request), timeout);
    const http::FileTransferResult result = co_await transferring;
    if (result.result == http::ResultKind::Success) {
      arrived = std::move(body);
      break;
    }
    if (!body->Check().Verdict()) {
      refusal = body->Check().Verdict();
      break;
    }
    if (!errors.empty()) errors += "; ";
    errors += url + ": " + (result.error.empty() ? "HTTP " + std::to_string(result.responseCode) : result.error);
  }

  // Bytes that passed without a known size are read back once from their file, within the cap.
  base::Result<std::string> readBack = std::string();
  if (arrived && !arrived->KeepsBytes()) {
    auto read = std::make_shared<base::Result<std::string>>(base::Error{});
    tasks::Task<> reading =
        OnDisk(cache, [read, path, cap] { *read = base::files::ReadAll(path, static_cast<std::size_t>(cap)); });
    co_await reading;
    readBack = std::move(*read);
    if (!readBack) arrived.reset();
  }
  // Only bytes that passed, in the cache's manifest folder, stay for the store.
  const bool kept = arrived && cache;
  if (!kept) {
    tasks::Task<> removing = DiscardDownload(cache, path);
    co_await removing;
  }
  if (!refusal) co_return base::Error{refusal.ErrorText()};
  if (!readBack) co_return std::move(readBack).Failure().Context(failed + "reading it back");
  if (!arrived) co_return base::Error{failed + errors};
  StreamedManifest streamed;
  streamed.bytes = arrived->KeepsBytes() ? arrived->TakeBytes() : std::move(*readBack);
  if (kept) streamed.part = path;
  streamed.cover = arrived->Check().Cover();
  co_return streamed;
}

}  // namespace

tasks::Task<base::Result<DownloadedManifest>> DownloadManifest(std::shared_ptr<PackageState> package,
                                                               std::string version, std::optional<VersionRecord> record,
                                                               int timeoutSeconds) {
  const std::string manifestName = PackageLayout::ManifestFileName(package->name, version);
  const std::string failed = "cannot download the manifest of package " + package->name + " " + version + ": ";
  if (package->RemoteUrls(manifestName).empty()) co_return base::Error{failed + "no remote address for this play mode"};
  const std::uint64_t cap =
      record ? std::min<std::uint64_t>(record->manifestSize, MAX_MANIFEST_BYTES) : std::uint64_t{MAX_MANIFEST_BYTES};

  tasks::Task<std::optional<std::string>> fetchingStored =
      FetchStoredForm(package, manifestName, record, cap, timeoutSeconds);
  std::optional<std::string> decoded = co_await fetchingStored;
  StreamedManifest streamed;
  if (decoded) {
    streamed.bytes = std::move(*decoded);
  } else {
    tasks::Task<base::Result<StreamedManifest>> streaming =
        StreamPlainManifest(package, manifestName, record, cap, timeoutSeconds, failed);
    base::Result<StreamedManifest> plain = co_await streaming;
    if (!plain) co_return base::Error{plain.ErrorText()};
    streamed = std::move(*plain);
  }
  tasks::Task<base::Result<DownloadedManifest>> signing =
      WithSignature(package, version, std::move(streamed.bytes), timeoutSeconds);
  base::Result<DownloadedManifest> downloaded = co_await signing;
  if (!downloaded) {
    tasks::Task<> removing = DiscardDownload(package->cache, streamed.part);
    co_await removing;
    co_return downloaded;
  }
  downloaded->part = std::move(streamed.part);
  downloaded->cover = streamed.cover;
  co_return downloaded;
}

tasks::Task<> DiscardDownload(std::shared_ptr<CacheStore> cache, std::optional<fs::path> part) {
  if (!part) co_return;
  tasks::Task<> removing = OnDisk(cache, [path = std::move(*part)] {
    std::error_code ec;
    fs::remove(path, ec);
  });
  co_await removing;
}

base::Status MoveDownloadIntoPlace(const CacheStore& cache, const fs::path& part, const fs::path& target) {
  auto moved = [&]() -> base::Status {
    auto root = CacheStore::OpenRootBlocking(cache.Root());
    if (!root) return base::Error{root.ErrorText()};
    auto folder = root->OpenFolder(part.parent_path().lexically_relative(cache.Root()).string());
    if (!folder) return base::Error{folder.ErrorText()};
    const std::string from = part.filename().string();
    const std::string to = target.filename().string();
    auto file = folder->OpenFile(from, O_RDONLY);
    if (!file) return base::Error{file.ErrorText()};
    if (::fsync(file->Get()) != 0) return base::Error{"cannot sync " + part.string() + ": " + std::strerror(errno)};
    *file = base::files::UniqueFd();
    // The rename would replace a link planted at the manifest without following it; it is still told.
    (void)folder->RemoveLink(to);
    if (base::Status renamed = folder->Rename(from, to); !renamed) return renamed;
    return folder->Sync();
  }();
  if (!moved) {
    std::error_code ec;
    fs::remove(part, ec);
  }
  return moved;
}

}  // namespace hotlaunch::package::detail

#include <hotlaunch/platform/package/transfer/detail/Downloader.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unordered_set>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/http/HttpClient.h>
#include <hotlaunch/platform/package/cache/DiskSpace.h>
#include <hotlaunch/platform/package/forms/ZstdFileDecoder.h>
#include <hotlaunch/platform/package/operations/PackageState.h>
#include <hotlaunch/platform/package/transfer/detail/ArrivalCheck.h>
#include <hotlaunch/platform/tasks/WorkerPool.h>

namespace hotlaunch::package {

namespace fs = std::filesystem;

namespace {
// How files are prepared (folders, partial files, resume offsets) ahead of their transfers.
constexpr std::size_t PREPARE_FIRST_CHUNK = 64;
constexpr std::size_t PREPARE_CHUNK = 128;
constexpr std::size_t PREPARE_CHUNKS_AT_ONCE = 4;
constexpr std::size_t PREPARE_AHEAD = 2048;
// Partial files that preparation made and keeps open for their transfers, at most: a transfer
// then opens nothing. Preparation waits while a chunk would not fit. Enough files ahead ride out
// a sync of the file system (a commit's), which holds up the creation of files, at full speed;
// fewer where the process may open few descriptors.
constexpr int MAX_OPEN_PREPARED = 2048;
constexpr int MIN_OPEN_PREPARED = 64;

/// How many partial files preparation keeps open at most: a quarter of the descriptors this
/// process may open, within MIN_OPEN_PREPARED and MAX_OPEN_PREPARED.
int OpenPreparedLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return MIN_OPEN_PREPARED;
  if (limit.rlim_cur == RLIM_INFINITY) return MAX_OPEN_PREPARED;
  return static_cast<int>(std::clamp<rlim_t>(limit.rlim_cur / 4, MIN_OPEN_PREPARED, MAX_OPEN_PREPARED));
}
// Transfers handed to the HTTP client beyond those it runs, at first and at most; and the
// main-thread time a frame spends handing them over. A transfer counts until its file is
// finished on a body worker, which a sync of the file system may hold up for a while: the
// network thread goes on with those queued meanwhile.
constexpr int HAND_OVER_AHEAD = 256;
constexpr int MAX_QUEUED = 1024;
constexpr auto HAND_OVER_BUDGET = std::chrono::milliseconds(1);

/// A partial file as preparation finds it: made just now (its descriptor, open for reading and
/// writing), or there already (-1, and the bytes of it to resume from).
struct Partial {
  int fd = -1;
  std::uint64_t resume = 0;
};

/// Makes a shard folder of the cache (shard: its path beneath the cache folder): with one call in
/// the files folder, or, when something stands at its name, by the walk that removes it; beneath
/// the sandbox when the cache folder is not open. A failure shows at the file's own create.
void MakeShard(const fs::path& root, const base::files::Directory* folder, const std::string& shard) {
  if (!folder) {
    std::error_code ec;
    fs::create_directories(root / shard, ec);
    return;
  }
  auto files = folder->OpenFolder("files", base::files::Create::Yes);
  if (!files || ::mkdirat(files->Fd(), shard.substr(shard.rfind('/') + 1).c_str(), 0755) != 0)
    (void)folder->OpenFolder(shard, base::files::Create::Yes);
}

/// Gives a file its folder, and its partial file when it has none yet: creating a file is the
/// costliest file-system step of a small download, and here it runs beside the network thread
/// rather than on it. Beneath the cache folder the space check opened, else beneath the sandbox.
Partial MakePartial(const fs::path& root, const base::files::Directory* folder, detail::AnchoredOpener& opener,
                    const std::string& fileName, std::int64_t size) {
  const std::string part = CacheStore::FilePathIn(root, fileName).string() + ".part";
  const std::string inCache = CacheStore::PartPathInCache(fileName);
  auto create = [&] {
    if (!folder) return opener.Open(part, O_RDWR | O_CREAT | O_EXCL);
    auto opened = folder->OpenFile(inCache, O_RDWR | O_CREAT | O_EXCL);
    return opened ? opened->Release() : -1;
  };
  Partial partial;
  partial.fd = create();
  if (partial.fd < 0 && errno == ENOENT) {
    MakeShard(root, folder, inCache.substr(0, inCache.rfind('/')));
    partial.fd = create();
  }
  if (struct stat status{}; partial.fd < 0 && errno == EEXIST &&
                            (folder ? ::fstatat(folder->Fd(), inCache.c_str(), &status, AT_SYMLINK_NOFOLLOW)
                                    : ::stat(part.c_str(), &status)) == 0 &&
                            S_ISREG(status.st_mode)) {
    // Shorter than the entry: resumed. Complete but never moved into place: checked again by the
    // transfer, without a request. Longer: started from zero (the transfer cuts it).
    const auto partSize = static_cast<std::int64_t>(status.st_size);
    if (partSize > 0 && partSize <= size) partial.resume = static_cast<std::uint64_t>(partSize);
  }
  return partial;
}

/// Makes the folders the run's partial files go to, up front: made one by one as files need
/// them, they would come in the way of every chunk prepared at the same time.
void MakeFolders(const fs::path& root, const base::files::Directory* folder, const std::vector<std::string>& folders) {
  for (const std::string& shard : folders) MakeShard(root, folder, shard);
}

}  // namespace

struct detail::Downloader::Slot {
  http::TransferId id = 0;
  std::uint64_t bytesInFile = 0;
  std::shared_ptr<ArrivalCheck> check;  // what the file's bytes are checked with as they arrive
};

struct detail::Downloader::Finished {
  std::size_t index = 0;
  std::uint64_t run = 0;
  http::FileTransferResult result;
};

detail::Downloader::Downloader(std::shared_ptr<PackageState> package, Starter start, std::vector<ManifestFile> files,
                               int downloadingMaxNumber, int failedTryAgain)
    : package_(std::move(package)),
      start_(start),
      files_(std::move(files)),
      maxTransfers_(std::max(1, downloadingMaxNumber)),
      queue_(files_.size(), std::max(0, failedTryAgain)),
      openLimit_(OpenPreparedLimit()) {
  cache_ = package_->cache;
  slots_.resize(files_.size());
  descriptors_.resize(files_.size());
  lowestForm_.assign(files_.size(), TransferForm::Delta);
  choice_.resize(files_.size());
  indexOf_.reserve(files_.size());
  for (std::size_t i = 0; i < files_.size(); ++i) indexOf_.emplace(files_[i].fileName, i);
  ChooseForms();
}

void detail::Downloader::ChooseForms() {
  auto held = [this](std::string_view name, std::int64_t size) { return package_->DeltaBase(name, size).has_value(); };
  std::int64_t totalBytes = 0;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    // Without a delta or a stored form the choice is the file itself: no lookup needed.
    if (files_[i].deltas.empty() && files_[i].storedName.empty()) {
      choice_[i] = {TransferForm::Plain, {}, files_[i].size, nullptr};
    } else {
      choice_[i] = ChooseTransfer(files_[i], held, lowestForm_[i]);
    }
    totalBytes += choice_[i].wireSize;
  }
  progress_.SetTotalBytes(totalBytes);
}

bool detail::Downloader::FallBack(std::size_t index, const std::string& error) {
  const ManifestFile& file = files_[index];
  const TransferChoice& failed = choice_[index];
  if (failed.form == TransferForm::Plain) return false;
  lowestForm_[index] = failed.form == TransferForm::Delta ? TransferForm::Stored : TransferForm::Plain;
  auto held = [this](std::string_view name, std::int64_t size) { return package_->DeltaBase(name, size).has_value(); };
  TransferChoice next = ChooseTransfer(file, held, lowestForm_[index]);
  engine::Log::Info("file " + file.fileName + ": " +
                    (failed.form == TransferForm::Delta ? "the delta " : "the stored form ") + WireName(index) +
                    " failed (" + error + "); fetching " +
                    (next.form == TransferForm::Stored ? "its stored form" : "the whole file") + " instead");
  progress_.ChangeTotalBytes(next.wireSize - failed.wireSize);
  choice_[index] = std::move(next);
  queue_.SetResumeFrom(index, 0);
  return true;
}

detail::Downloader::~Downloader() = default;

void detail::Downloader::BeginDownload() {
  if (IsStarted() && !IsDone()) return;
  start_(std::static_pointer_cast<detail::Downloader>(shared_from_this()));
}

void detail::Downloader::OnStart() {
  currentRun_->store(++run_);
  failed_ = false;
  failure_.clear();
  failedFile_.reset();
  handOver_ = maxTransfers_ + std::max(HAND_OVER_AHEAD, 2 * maxTransfers_);
  queueFilled_ = false;
  finished_.clear();
  inFlight_ = 0;
  commits_.DropWaiting();
  DropDescriptors();
  progress_.Begin();
  ChooseForms();
  std::vector<std::size_t> missing;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (package_->IsLocal(files_[i])) {
      progress_.FileDone(choice_[i].wireSize);
    } else {
      missing.push_back(i);
    }
  }
  queue_.Begin(std::move(missing));
  if (queue_.Files().empty()) {
    progress_.Changed();
    ReportProgress();
    Succeed();
    return;
  }
  if (!cache_) {
    Fail("package " + package_->name + " has no cache to download into");
    return;
  }
  CheckSpace();
}

void detail::Downloader::CheckSpace() {
  spaceChecked_ = false;
  auto files = std::make_shared<std::vector<std::pair<std::string, std::int64_t>>>();
  files->reserve(queue_.Files().size());
  for (std::size_t index : queue_.Files()) {
    files->emplace_back(files_[index].fileName, files_[index].size);
    // A compressed form or delta and the file it decodes to are on the disk together for a while.
    if (choice_[index].form != TransferForm::Plain) files->emplace_back(WireName(index), choice_[index].wireSize);
  }
  std::weak_ptr<detail::Downloader> weak = std::static_pointer_cast<detail::Downloader>(shared_from_this());
  const std::uint64_t run = run_;
  const fs::path root = cache_->Root();
  tasks::WorkerPool::Current().Submit<SpaceNeed>(
      [files, root] { return MeasureSpaceBlocking(root, *files); },
      [weak, run](SpaceNeed need) {
        auto self = weak.lock();
        if (!self || self->run_ != run || self->IsDone()) return;
        if (need.error.empty() && need.needed > need.available) {
          self->failed_ = true;
          self->failure_ = "not enough free space for the download of package " + self->package_->name + ": it needs " +
                           FormatBytes(need.needed) + " and " + self->cache_->Root().string() + " has " +
                           FormatBytes(need.available) + " free";
          // Through the error callback too, where the launcher shows its box and logs the text.
          if (self->OnDownloadErrorCallback) self->OnDownloadErrorCallback({self->package_->name, "", self->failure_});
          self->Fail(self->failure_);
          return;
        }
        // A file system that cannot say how much it has free is not a reason to refuse: the
        // writes themselves still fail cleanly when it is full.
        self->cacheFolder_ = std::move(need.cache);
        self->spaceChecked_ = true;
        self->PrepareMore();
      });
}

void detail::Downloader::PrepareMore() {
  // A small first chunk, so that transfers begin at once; then larger ones, a few at a time on the
  // workers (each file made costs a file-system call), kept ahead of the transfers handed over, as
  // many as may still be kept open.
  const std::size_t total = queue_.Files().size();
  while (!failed_ && queue_.ChunksPreparing() < PREPARE_CHUNKS_AT_ONCE && queue_.HandedUpTo() < total &&
         queue_.HandedUpTo() - queue_.Started() < PREPARE_AHEAD) {
    // The first chunk makes the folders, alone; the others follow it.
    if (queue_.PreparedUpTo() == 0 && queue_.ChunksPreparing() > 0) return;
    const std::size_t from = queue_.HandedUpTo();
    const int open = openPrepared_->load() + static_cast<int>(queue_.FilesPreparing());
    const std::size_t room = static_cast<std::size_t>(std::max(0, openLimit_ - open));
    const std::size_t chunk = std::min(from == 0 ? PREPARE_FIRST_CHUNK : PREPARE_CHUNK, room);
    if (chunk < PREPARE_FIRST_CHUNK) return;  // transfers under way let go of theirs first
    PrepareChunk(from, std::min(total, from + chunk));
  }
}

void detail::Downloader::PrepareChunk(std::size_t from, std::size_t end) {
  struct Item {
    std::size_t index;
    std::string fileName;
    std::int64_t size;
  };
  auto items = std::make_shared<std::vector<Item>>();
  items->reserve(end - from);
  for (std::size_t i = from; i < end; ++i) {
    const std::size_t index = queue_.Files()[i];
    items->push_back({index, WireName(index), choice_[index].wireSize});
  }
  auto folders = std::make_shared<std::vector<std::string>>();
  if (from == 0) {
    std::unordered_set<std::string> seen;
    for (std::size_t index : queue_.Files()) {
      std::string inCache = CacheStore::PartPathInCache(WireName(index));
      inCache.resize(inCache.rfind('/'));
      if (seen.insert(inCache).second) folders->push_back(std::move(inCache));
    }
  }
  queue_.PreparationBegun(end);
  std::weak_ptr<detail::Downloader> weak = std::static_pointer_cast<detail::Downloader>(shared_from_this());
  const std::uint64_t run = run_;
  const fs::path root = cache_->Root();
  using Offsets = std::vector<Prepared>;
  tasks::WorkerPool::Current().Submit<Offsets>(
      [items, folders, root, folder = cacheFolder_, currentRun = currentRun_, run, open = openPrepared_,
       limit = openLimit_] {
        MakeFolders(root, folder.get(), *folders);
        // The partial files' sizes give the resume offsets; new ones are kept open for their
        // transfers.
        Offsets offsets;
        offsets.reserve(items->size());
        detail::AnchoredOpener opener;
        for (const Item& item : *items) {
          if (currentRun->load(std::memory_order_relaxed) != run) break;  // aborted or begun again
          const Partial partial = MakePartial(root, folder.get(), opener, item.fileName, item.size);
          std::shared_ptr<base::files::UniqueFd> descriptor;
          if (partial.fd >= 0) descriptor = KeepOpen(base::files::UniqueFd(partial.fd), open, limit);  // new and empty
          offsets.push_back({item.index, partial.resume, std::move(descriptor)});
        }
        return offsets;
      },
      [weak, run, end](Offsets offsets) {
        auto self = weak.lock();
        if (!self || self->run_ != run || self->IsDone()) return;
        for (Prepared& prepared : offsets) {
          self->queue_.SetResumeFrom(prepared.index, prepared.resume);
          self->descriptors_[prepared.index] = std::move(prepared.descriptor);
        }
        self->queue_.Prepared(end);
        self->PrepareMore();
      });
}

void detail::Downloader::OnUpdate() {
  if (!spaceChecked_) return;
  HandleFinished();
  StartTransfers();
  PrepareMore();
  FlushCommits();
  ReportProgress();
  if (inFlight_ > 0 || !commits_.IsIdle()) return;
  if (failed_) {
    // Reported only now: every file that arrived verified before or while the failure came is
    // committed, so a retry (or the update stage before it) finds it cached, never fetches it again.
    if (failedFile_ && OnDownloadErrorCallback) OnDownloadErrorCallback(std::move(*failedFile_));
    failedFile_.reset();
    Fail(failure_);
  } else if (progress_.DoneCount() == TotalDownloadCount()) {
    Succeed();
  }
}

void detail::Downloader::OnAbort() {
  CancelAll();
  currentRun_->store(++run_);
  DropDescriptors();
}

void detail::Downloader::DropDescriptors() {
  for (auto& descriptor : descriptors_) descriptor.reset();
}

std::shared_ptr<base::files::UniqueFd> detail::Downloader::KeepOpen(base::files::UniqueFd fd,
                                                                    const std::shared_ptr<std::atomic<int>>& open,
                                                                    int limit) {
  if (open->fetch_add(1) >= limit) {
    open->fetch_sub(1);
    return nullptr;  // closed here: the transfer opens it again
  }
  // Counted until the last holder lets go: the transfer that took it over, or a run that ended
  // before its transfer started.
  return std::shared_ptr<base::files::UniqueFd>(new base::files::UniqueFd(std::move(fd)),
                                                [open](base::files::UniqueFd* held) {
                                                  delete held;
                                                  open->fetch_sub(1);
                                                });
}

void detail::Downloader::StartTransfers() {
  if (failed_) return;
  http::Client& client = http::Client::Instance();
  if (client.MaxConcurrentFiles() < maxTransfers_) client.SetMaxConcurrentFiles(maxTransfers_);
  if (group_ == 0) group_ = client.NewTransferGroup();
  // The HTTP client runs at most maxTransfers_ of this downloader's transfers at once (its group
  // limit); the ones handed over beyond that wait in its queue, so that the network thread starts
  // the next file the moment one ends instead of a frame later, when this runs again. When the
  // queue ran dry between two frames anyway (small files, long frames), it is made deeper.
  if (queueFilled_ && inFlight_ < maxTransfers_) handOver_ = std::min(handOver_ * 2, maxTransfers_ + MAX_QUEUED);
  const auto deadline = std::chrono::steady_clock::now() + HAND_OVER_BUDGET;
  int started = 0;
  while (inFlight_ < handOver_) {
    if (++started % 16 == 0 && std::chrono::steady_clock::now() > deadline) break;  // the rest next frame
    const std::optional<std::size_t> index = queue_.Next();
    if (!index) break;
    StartTransfer(*index);
  }
  queueFilled_ = inFlight_ >= handOver_;
}

void detail::Downloader::StartTransfer(std::size_t index) {
  const ManifestFile& file = files_[index];
  const TransferChoice& choice = choice_[index];
  const std::string& wireName = WireName(index);
  std::vector<std::string> urls = package_->RemoteUrls(wireName);
  if (urls.empty()) {
    FailFile(index, "no remote address for " + wireName);
    return;
  }
  const int attempt = queue_.UseTry(index);
  http::FileTransferRequest request;
  request.url = urls[static_cast<std::size_t>(attempt) % urls.size()];  // main, then fallback, in turn
  request.destination = cache_->PartPath(wireName);
  if (cacheFolder_) {
    request.anchor = cacheFolder_;
    request.anchoredPath = CacheStore::PartPathInCache(wireName);
  }
  request.resumeOffset = queue_.ResumeFrom(index);
  // The partial file preparation made, still empty, unless a try before has used it.
  if (request.resumeOffset == 0) request.descriptor = std::move(descriptors_[index]);
  descriptors_[index].reset();
  request.expectedSize = static_cast<std::uint64_t>(choice.wireSize);
  std::shared_ptr<ArrivalCheck> check;
  if (choice.form == TransferForm::Plain) {
    check = std::make_shared<ArrivalCheck>(file.size, file.sha256);
  } else {
    // Decoded into "<file>.part" while it arrives, and checked there against the manifest.
    ZstdFileDecoder::Target target;
    target.decoded = cache_->PartPath(file.fileName);
    target.size = file.size;
    target.sha256 = file.sha256;
    target.wire = request.destination;
    if (choice.delta != nullptr) target.base = package_->DeltaBase(choice.delta->baseFileName, choice.delta->baseSize);
    check = std::make_shared<ArrivalCheck>(std::move(target));
  }
  request.consumer = check;
  request.connectTimeout = connectTimeout_;
  if (rateWindow_) {
    http::RateLimit rate = http::Settings::Get().rateLimit;
    rate.window = *rateWindow_;
    request.rateLimit = rate;
  }
  request.group = group_;
  request.groupLimit = maxTransfers_;

  std::weak_ptr<detail::Downloader> weak = std::static_pointer_cast<detail::Downloader>(shared_from_this());
  const std::uint64_t run = run_;
  http::FileTransferCallbacks callbacks;
  callbacks.onProgress = [weak, index, run](std::uint64_t bytesInFile) {
    auto self = weak.lock();
    if (!self || self->run_ != run || !self->slots_[index]) return;
    Slot& slot = *self->slots_[index];
    self->progress_.InFlight(static_cast<std::int64_t>(bytesInFile) - static_cast<std::int64_t>(slot.bytesInFile));
    slot.bytesInFile = bytesInFile;
    self->progress_.Changed();
  };
  callbacks.onDone = [weak, index, run](const http::FileTransferResult& result) {
    auto self = weak.lock();
    if (!self || self->run_ != run) return;
    self->finished_.push_back({index, run, result});
  };
  slots_[index] = std::make_unique<Slot>();
  slots_[index]->bytesInFile = request.resumeOffset;
  slots_[index]->check = std::move(check);
  progress_.InFlight(static_cast<std::int64_t>(request.resumeOffset));
  ++inFlight_;
  slots_[index]->id = http::Client::Instance().StartFile(std::move(request), std::move(callbacks));
}

void detail::Downloader::HandleFinished() {
  if (finished_.empty()) return;
  std::vector<Finished> finished = std::move(finished_);
  finished_.clear();
  for (Finished& done : finished) {
    const std::size_t index = done.index;
    if (!slots_[index]) continue;
    const std::shared_ptr<ArrivalCheck> check = std::move(slots_[index]->check);
    progress_.InFlight(-static_cast<std::int64_t>(slots_[index]->bytesInFile));
    slots_[index].reset();
    --inFlight_;
    progress_.Changed();
    if (done.result.cancelled) continue;
    const bool resumedWhole = queue_.ResumeFrom(index) == static_cast<std::uint64_t>(choice_[index].wireSize);
    Arrived(index, done.result, check->Judge(done.result, resumedWhole));
  }
}

void detail::Downloader::Arrived(std::size_t index, const http::FileTransferResult& result,
                                 const ArrivalCheck::Judgement& judgement) {
  using Meaning = ArrivalCheck::Meaning;
  switch (judgement.meaning) {
    case Meaning::Verified:
      // Checked against the manifest on the way in, in whichever form it came.
      Verified(index, choice_[index].wireSize);
      return;
    case Meaning::WrongForm:
      if (!failed_ && FallBack(index, judgement.error)) {
        queue_.GiveBackTry(index);
        queue_.Again(index);
      }
      return;
    case Meaning::StaleWhole:
      // A complete partial file from earlier was checked again without a request and is wrong:
      // fetch the file from zero, without spending one of its tries.
      queue_.SetResumeFrom(index, 0);
      queue_.GiveBackTry(index);
      if (!failed_) queue_.Again(index);
      return;
    case Meaning::Broken:
    case Meaning::Failed:
      break;
  }
  // A broken connection leaves a sound prefix; anything else starts the file again.
  const bool keepPartial =
      judgement.meaning == Meaning::Broken && result.fileSize < static_cast<std::uint64_t>(choice_[index].wireSize);
  queue_.SetResumeFrom(index, keepPartial ? result.fileSize : 0);
  if (failed_) return;
  if (queue_.HasTriesLeft(index)) {
    queue_.Again(index);
  } else if (FallBack(index, judgement.error + ", and its tries are spent")) {
    // A form whose transfer keeps failing (a delta or a compressed file reset every time) gives
    // way to the next, with tries of its own, before the file fails.
    queue_.ResetTries(index);
    queue_.Again(index);
  } else {
    FailFile(index, judgement.error);
  }
}

void detail::Downloader::Verified(std::size_t index, std::int64_t wireBytes) {
  commits_.Add({files_[index].fileName, files_[index].size}, wireBytes);
}

void detail::Downloader::FlushCommits() {
  // Drained only once nothing else will arrive: a pause while the next files are prepared is not
  // the end, and a sync of the file system then would hold up their preparation.
  if (!commits_.IsDue(failed_ || (inFlight_ == 0 && !queue_.HasWaiting()))) return;
  std::weak_ptr<detail::Downloader> weak = std::static_pointer_cast<detail::Downloader>(shared_from_this());
  const std::uint64_t run = run_;
  commits_.Flush(*cache_, [weak, run](const CacheStore::CommitResult& result) {
    auto self = weak.lock();
    if (!self) return;
    // The batch is over whichever run it belonged to: a run begun after an abort waits for it.
    // The files of an aborted run do not count; the next run finds them cached or fetches them.
    self->commits_.Committed();
    if (self->run_ != run) return;
    self->CommitDone(result);
  });
}

void detail::Downloader::CommitDone(const CacheStore::CommitResult& result) {
  progress_.Changed();
  for (const CacheStore::Arrival& arrival : result.committed) {
    const auto it = indexOf_.find(arrival.fileName);
    progress_.FileDone(it != indexOf_.end() ? choice_[it->second].wireSize : arrival.size);
  }
  for (const auto& [arrival, error] : result.failed) {
    const auto it = indexOf_.find(arrival.fileName);
    if (it != indexOf_.end()) FailFile(it->second, error);
  }
  // Commits that piled up meanwhile go out now rather than next frame.
  FlushCommits();
}

void detail::Downloader::ReportProgress() {
  std::optional<DownloadUpdateData> data = progress_.TakeUpdate(package_->name, TotalDownloadCount(), commits_.Bytes(),
                                                                inFlight_ > 0 || commits_.IsRunning());
  if (!data) return;
  SetProgress(data->progress);
  if (OnDownloadUpdateCallback) OnDownloadUpdateCallback(*data);
}

void detail::Downloader::FailFile(std::size_t index, std::string error) {
  if (failed_) return;
  failed_ = true;
  failure_ = "file " + files_[index].fileName + ": " + error;
  // The transfers under way run to their end, so that no byte already on its way is sent again by
  // a retry: a file that arrives verified is committed, a broken one keeps its sound prefix. Those
  // still waiting for their turn are dropped. The error is reported once the run has wound down
  // and the verified files are committed (OnUpdate).
  CancelWaiting();
  failedFile_ = DownloadErrorData{package_->name, files_[index].fileName, std::move(error)};
}

std::vector<http::TransferId> detail::Downloader::InFlightIds() const {
  std::vector<http::TransferId> ids;
  ids.reserve(static_cast<std::size_t>(inFlight_));
  for (const auto& slot : slots_) {
    if (slot) ids.push_back(slot->id);
  }
  return ids;
}

void detail::Downloader::CancelWaiting() {
  if (inFlight_ > 0) http::Client::Instance().CancelWaiting(InFlightIds());
}

void detail::Downloader::CancelAll() {
  if (inFlight_ > 0) http::Client::Instance().Cancel(InFlightIds());
}

}  // namespace hotlaunch::package

/*
 * Keeps the books of a download run: which file starts next, when verified files go to the cache
 * as a batch, and what progress to report; it also opens files beneath a sandbox folder that stays
 * open. The parts do not call one another, so their owner carries file indexes and byte counts
 * between them. In the queue a file becomes available to Next only after Begin, PreparationBegun
 * and Prepared. Nothing here locks, so calls on one object must not overlap.
 */
#include <hotlaunch/platform/package/transfer/detail/DownloaderParts.h>

#include <algorithm>
#include <utility>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/package/transfer/ResourceDownloader.h>

namespace hotlaunch::package {
namespace detail {

int AnchoredOpener::Open(const std::string& path, int flags) {
  auto beneath = base::files::SandboxBeneath(path);
  if (!beneath) return base::files::OpenDescriptor(path, flags);
  // The anchor is opened again only when the sandbox changes, so alternating between two sandboxes
  // loses the saving.
  if (!anchor_ || anchorPath_ != beneath->first) {
    auto opened = base::files::Directory::Open(beneath->first);
    if (!opened) return base::files::OpenDescriptor(path, flags);
    anchor_.emplace(std::move(*opened));
    anchorPath_ = beneath->first;
  }
  auto fd = anchor_->OpenFile(beneath->second, flags);
  // Release gives up ownership, so the caller has to close the descriptor.
  return fd ? fd->Release() : -1;  // errno holds the cause
}

namespace {
// When a batch of verified files is made durable and recorded (see CommitBatcher::Flush).
constexpr std::size_t COMMIT_BATCH_FILES = 1024;
constexpr std::int64_t COMMIT_BATCH_BYTES = std::int64_t{8} << 20;
constexpr double COMMIT_DELAY_SECONDS = 0.25;

double UnscaledNow() { return engine::World::Current().Time().unscaledTime; }
}  // namespace

// --- RetryQueue ---

RetryQueue::RetryQueue(std::size_t fileCount, int retries)
    : retries_(retries), tries_(fileCount, 0), resumeFrom_(fileCount, 0) {}

void RetryQueue::Begin(std::vector<std::size_t> files) {
  files_ = std::move(files);
  next_ = 0;
  preparedUpTo_ = 0;
  preparing_.clear();
  again_.clear();
  std::fill(tries_.begin(), tries_.end(), 0);
}

void RetryQueue::Prepared(std::size_t upTo) {
  for (Chunk& chunk : preparing_) {
    if (chunk.upTo == upTo) chunk.done = true;
  }
  // Only finished chunks at the front count. With chunks ending at 10 and 20, finishing 20 first
  // changes nothing; finishing 10 then moves preparedUpTo_ straight to 20.
  while (!preparing_.empty() && preparing_.front().done) {
    preparedUpTo_ = preparing_.front().upTo;
    preparing_.pop_front();
  }
}

std::optional<std::size_t> RetryQueue::Next() {
  if (!again_.empty()) {
    const std::size_t index = again_.front();
    again_.pop_front();
    return index;
  }
  if (next_ < preparedUpTo_) return files_[next_++];
  return std::nullopt;
}

// --- CommitBatcher ---

void CommitBatcher::Add(CacheStore::Arrival arrival, std::int64_t wireBytes) {
  // Later files leave the time alone, so a steady stream of arrivals cannot postpone the commit.
  if (pending_.empty()) firstPendingAt_ = UnscaledNow();
  pending_.push_back(std::move(arrival));
  pendingBytes_ += wireBytes;
}

bool CommitBatcher::IsDue(bool drain) const {
  if (running_ || pending_.empty()) return false;
  const bool big = pending_.size() >= COMMIT_BATCH_FILES || pendingBytes_ >= COMMIT_BATCH_BYTES;
  const bool waited = UnscaledNow() - firstPendingAt_ >= COMMIT_DELAY_SECONDS;
  return big || waited || drain;
}

void CommitBatcher::Flush(CacheStore& cache, Done done) {
  running_ = true;
  // The bytes move from waiting to committing, which keeps Bytes() unchanged across the handover.
  committingBytes_ = pendingBytes_;
  pendingBytes_ = 0;
  std::vector<CacheStore::Arrival> batch = std::move(pending_);
  pending_.clear();
  cache.Commit(std::move(batch), std::move(done));
}

// --- ProgressReporter ---

std::optional<DownloadUpdateData> ProgressReporter::TakeUpdate(const std::string& packageName, int totalCount,
                                                               std::int64_t pendingBytes, bool underWay) {
  if (!changed_) return std::nullopt;
  changed_ = false;
  DownloadUpdateData data;
  data.packageName = packageName;
  data.totalDownloadCount = totalCount;
  data.currentDownloadCount = doneCount_;
  data.totalDownloadBytes = totalBytes_;
  // Capped at the total: 60 done, 30 pending and 20 in flight of 100 report 100, not 110.
  data.currentDownloadBytes = std::min(totalBytes_, doneBytes_ + (underWay ? pendingBytes + inFlightBytes_ : 0));
  // Without any bytes to fetch, files are counted instead, and an empty download is complete at 1.
  data.progress = totalBytes_ > 0 ? static_cast<float>(static_cast<double>(data.currentDownloadBytes) / totalBytes_)
                                  : (totalCount > 0 ? static_cast<float>(doneCount_) / totalCount : 1.0f);
  return data;
}

}  // namespace detail
}  // namespace hotlaunch::package

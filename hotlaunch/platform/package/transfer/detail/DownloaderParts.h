#pragma once

// Internal to the resource downloader: the parts it is made of. Not part of the public API.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <hotlaunch/platform/base/Directory.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>

namespace hotlaunch::package {

struct DownloadUpdateData;

namespace detail {

/// Opens many files beneath one sandbox with the anchor on the sandbox folder opened once, so that
/// each file costs one open (the resolution of base::files::OpenFile, which opens and closes the
/// anchor for every path). A path outside every sandbox is opened as OpenFile opens it. For one
/// thread at a time.
class AnchoredOpener {
 public:
  /// The file at path opened with flags; -1 with errno set when it cannot be.
  int Open(const std::string& path, int flags);

 private:
  std::optional<base::files::Directory> anchor_;
  std::filesystem::path anchorPath_;
};

/// Which files of a run wait for a transfer and in which order: files to try again first, then
/// the others once their preparation (folders, partial files, resume offsets) is done; the tries
/// each file has used in the run, and the bytes of its partial file to keep.
class RetryQueue {
 public:
  /// fileCount files by index; each may be tried again `retries` times after its first try.
  RetryQueue(std::size_t fileCount, int retries);

  /// A new run over `files`, in order: none is prepared or started, none has used a try. The
  /// resume offsets stay as they were.
  void Begin(std::vector<std::size_t> files);
  /// Every file of the run, in order.
  const std::vector<std::size_t>& Files() const { return files_; }

  /// Files()[...PreparedUpTo()] are prepared, Files()[...HandedUpTo()] are prepared or being
  /// prepared (in chunks, which may end in any order); Files()[...Started()] have started.
  std::size_t PreparedUpTo() const { return preparedUpTo_; }
  std::size_t HandedUpTo() const { return preparing_.empty() ? preparedUpTo_ : preparing_.back().upTo; }
  std::size_t Started() const { return next_; }
  /// Chunks being prepared, and the files in them.
  std::size_t ChunksPreparing() const { return preparing_.size(); }
  std::size_t FilesPreparing() const { return HandedUpTo() - preparedUpTo_; }
  /// The files from HandedUpTo() up to Files()[upTo] are being prepared, as one chunk.
  void PreparationBegun(std::size_t upTo) { preparing_.push_back({upTo, false}); }
  /// The chunk that ends at Files()[upTo] is prepared; the files count as prepared once every
  /// chunk before it is too.
  void Prepared(std::size_t upTo);

  /// The next file to start: one to try again, else the next prepared one; none when no file waits.
  std::optional<std::size_t> Next();
  /// Whether some file of the run has still to start (prepared or not) or to start again.
  bool HasWaiting() const { return !again_.empty() || next_ < files_.size(); }
  /// The file waits to be tried again, before the files not started yet.
  void Again(std::size_t index) { again_.push_back(index); }

  /// Counts a try of the file; the tries it had used before this one.
  int UseTry(std::size_t index) { return tries_[index]++; }
  /// Gives the last try back: it failed for a reason that is not the file's.
  void GiveBackTry(std::size_t index) { --tries_[index]; }
  /// The file starts its tries again: it is fetched in another form now.
  void ResetTries(std::size_t index) { tries_[index] = 0; }
  /// Whether a file whose last try failed may be tried again.
  bool HasTriesLeft(std::size_t index) const { return tries_[index] <= retries_; }

  std::uint64_t ResumeFrom(std::size_t index) const { return resumeFrom_[index]; }
  void SetResumeFrom(std::size_t index, std::uint64_t bytes) { resumeFrom_[index] = bytes; }

 private:
  const int retries_;
  std::vector<std::size_t> files_;  // indexes of the run's files, in order
  std::size_t next_ = 0;            // files_ entries started
  std::size_t preparedUpTo_ = 0;    // files_ entries whose folders and resume offsets are known
  struct Chunk {
    std::size_t upTo;
    bool done;
  };
  std::deque<Chunk> preparing_;            // chunks handed to preparation after preparedUpTo_, in order
  std::deque<std::size_t> again_;          // indexes to try again, before the rest
  std::vector<int> tries_;                 // per file index: tries used in this run
  std::vector<std::uint64_t> resumeFrom_;  // per file index: bytes of its partial file to keep
};

/// Verified files waiting to be made durable and recorded in the cache. Each batch costs a sync of
/// the file system, so batches are made large: one goes out when it is big, when its oldest file
/// has waited a while, or when nothing else is arriving; one batch at a time.
class CommitBatcher {
 public:
  using Done = std::function<void(const CacheStore::CommitResult&)>;

  /// A verified file of wireBytes on the wire arrived.
  void Add(CacheStore::Arrival arrival, std::int64_t wireBytes);
  /// Whether the waiting files go to the cache now: no batch runs, and the waiting ones are due,
  /// or `drain` says that nothing else arrives.
  bool IsDue(bool drain) const;
  /// Hands the waiting files to the cache as one batch; done runs when the cache has answered,
  /// and calls Committed.
  void Flush(CacheStore& cache, Done done);
  /// The batch handed over has been answered.
  void Committed() {
    running_ = false;
    committingBytes_ = 0;
  }
  /// Forgets the files not handed over yet (those of an aborted run: the next run checks them
  /// again). A batch already handed over still runs to its end.
  void DropWaiting() {
    pending_.clear();
    pendingBytes_ = 0;
  }

  bool IsRunning() const { return running_; }
  bool IsIdle() const { return !running_ && pending_.empty(); }
  /// Wire bytes of the files waiting or being committed.
  std::int64_t Bytes() const { return pendingBytes_ + committingBytes_; }

 private:
  std::vector<CacheStore::Arrival> pending_;
  std::int64_t pendingBytes_ = 0;
  double firstPendingAt_ = 0;  // unscaled time when the oldest pending file arrived
  std::int64_t committingBytes_ = 0;
  bool running_ = false;
};

/// Where a download stands in files and bytes: the totals, the files verified and durable, and the
/// bytes of transfers under way; reported at most once per update, and only after a change.
class ProgressReporter {
 public:
  /// A new run: nothing done, nothing under way.
  void Begin() {
    doneCount_ = 0;
    doneBytes_ = 0;
    inFlightBytes_ = 0;
  }

  void SetTotalBytes(std::int64_t bytes) { totalBytes_ = bytes; }
  /// A file's form changed, and with it the bytes it costs.
  void ChangeTotalBytes(std::int64_t delta) {
    totalBytes_ += delta;
    changed_ = true;
  }
  std::int64_t TotalBytes() const { return totalBytes_; }
  int DoneCount() const { return doneCount_; }
  std::int64_t DoneBytes() const { return doneBytes_; }

  /// A file is verified and durable (or was there already).
  void FileDone(std::int64_t wireBytes) {
    ++doneCount_;
    doneBytes_ += wireBytes;
  }
  /// The bytes in the files of the transfers under way grew (or shrank) by delta.
  void InFlight(std::int64_t delta) { inFlightBytes_ += delta; }
  void Changed() { changed_ = true; }

  /// Where the download stands, once after each change; none when nothing changed. pendingBytes
  /// are those of verified files not yet committed; underWay says whether transfers or a commit
  /// run, whose bytes then count.
  std::optional<DownloadUpdateData> TakeUpdate(const std::string& packageName, int totalCount,
                                               std::int64_t pendingBytes, bool underWay);

 private:
  std::int64_t totalBytes_ = 0;
  int doneCount_ = 0;
  std::int64_t doneBytes_ = 0;
  std::int64_t inFlightBytes_ = 0;  // bytes in the files of the transfers under way
  bool changed_ = false;
};

}  // namespace detail
}  // namespace hotlaunch::package

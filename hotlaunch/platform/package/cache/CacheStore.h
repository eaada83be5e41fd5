#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <hotlaunch/platform/base/Directory.h>
#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/package/cache/CacheRecord.h>

namespace hotlaunch::package {

/// The writable cache of one package, under <PersistentData>/hotlaunch/<package>:
///   files/<first two characters>/<file name>        content files, verified and durable
///   files/<first two characters>/<file name>.part   partial downloads, resumed later
///   manifests/<package>_<version>.manifest(.sig)    manifests that were activated
///   active.version                                   the version last activated
///   cache.record, cache.journal                      which content files are durable and verified
///
/// A content file counts as cached only once it is listed in the record. The record is a base
/// file, rewritten atomically, and a journal that batches of newly durable files are appended to
/// (after their data was synced), so thousands of small files cost one sync per batch. At start-up
/// the record is checked against the folder: listed files that are gone or have another size are
/// dropped, unlisted files are hashed and kept only when their bytes match their name.
///
/// The in-memory record lives on the main thread; every disk operation runs on the worker pool,
/// one at a time in submission order.
class CacheStore : public std::enable_shared_from_this<CacheStore> {
 public:
  explicit CacheStore(std::filesystem::path root);

  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path FilePath(std::string_view fileName) const;
  std::filesystem::path PartPath(std::string_view fileName) const;
  /// "files/<shard>/<file name>.part": the partial file relative to the cache folder.
  static std::string PartPathInCache(std::string_view fileName);
  std::filesystem::path ManifestFolder() const { return root_ / "manifests"; }
  std::filesystem::path ActiveVersionPath() const { return root_ / "active.version"; }

  /// Whether the file is recorded as durable and verified, with this size.
  bool Contains(std::string_view fileName, std::int64_t size) const { return record_.Contains(fileName, size); }
  bool Contains(std::string_view fileName) const { return record_.Contains(fileName); }
  std::size_t FileCount() const { return record_.Size(); }
  const CacheRecord& Files() const { return record_; }

  /// What the start-up check found, made on a worker.
  struct LoadResult {
    CacheRecord files;
    std::size_t rehashed = 0;   // unlisted files hashed and kept
    std::size_t discarded = 0;  // unlisted files removed because their bytes did not match
  };
  /// Reads the record, checks it against the folder and rewrites it compactly. Blocking: runs on
  /// a worker (or in a tool).
  [[nodiscard]] static base::Result<LoadResult> LoadBlocking(const std::filesystem::path& root,
                                                             const std::atomic<bool>* stop = nullptr);
  void Adopt(LoadResult result);

  /// A downloaded file to move into place: its verified .part file and the entry it is for.
  struct Arrival {
    std::string fileName;
    std::int64_t size = 0;
  };
  struct CommitResult {
    std::vector<Arrival> committed;  // now durable and recorded
    std::vector<std::pair<Arrival, std::string>> failed;
  };
  /// Renames the .part files into place, makes them durable (one sync for the batch), appends them
  /// to the journal and syncs it; then, on the main thread, records them and calls done.
  void Commit(std::vector<Arrival> arrivals, std::function<void(const CommitResult&)> done);

  /// Removes every content file (and partial file) whose name keep does not hold, rewrites the
  /// record; done gets the number of files removed and an error text (empty on success).
  void RemoveAllExcept(std::shared_ptr<const std::unordered_set<std::string>> keep,
                       std::function<void(std::size_t removed, const std::string& error)> done);

  /// Drops cached files whose bytes no longer match their hash: they leave the record at once (so
  /// that a downloader made now fetches them again), then the record on disk and the files go;
  /// done gets a failure when the record on disk cannot be rewritten or the folder opened.
  void Drop(std::vector<std::string> fileNames, std::function<void(const base::Status& dropped)> done);

  /// Runs blocking disk work of this cache in order with its other disk work.
  void RunSerial(std::function<void()> work, std::function<void()> done);

  /// Blocking helpers, for workers.
  [[nodiscard]] static base::Status WriteRecordBlocking(const std::filesystem::path& root, const CacheRecord& files);
  /// The record alone (base and journal), without looking at the folder.
  static CacheRecord ReadRecordBlocking(const std::filesystem::path& root);
  static std::filesystem::path FilePathIn(const std::filesystem::path& root, std::string_view fileName);
  /// The sandbox a cache folder lives in (<sandbox>/hotlaunch/<package>; a folder elsewhere is its
  /// own sandbox): every path from there down is opened without following a symbolic link.
  static std::filesystem::path SandboxOf(const std::filesystem::path& root);
  /// The cache folder, opened beneath its sandbox without following a link (made when missing).
  static base::Result<base::files::Directory> OpenRootBlocking(const std::filesystem::path& root);

 private:
  void Enqueue(std::function<void()> work, std::function<void()> done);
  void StartNext();

  std::filesystem::path root_;
  CacheRecord record_;
  struct SerialJob {
    std::function<void()> work;
    std::function<void()> done;
  };
  std::deque<SerialJob> serial_;
  bool serialRunning_ = false;
};

/// Writes the lines about symbolic links removed from the sandbox, on any thread since the last
/// call, to the engine log now. Main thread only (the log's sinks are not for other threads). Each
/// frame does this by itself; a blocking write that no frame may follow (at quit) calls it.
void LogPlantedLinks();

}  // namespace hotlaunch::package

#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <hotlaunch/platform/http/HttpClient.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>
#include <hotlaunch/platform/package/manifest/PackageManifest.h>
#include <hotlaunch/platform/package/manifest/TransferChoice.h>
#include <hotlaunch/platform/package/transfer/ResourceDownloader.h>
#include <hotlaunch/platform/package/transfer/detail/ArrivalCheck.h>
#include <hotlaunch/platform/package/transfer/detail/DownloaderParts.h>

namespace hotlaunch::package {

struct PackageState;

namespace detail {

/// The downloader behind ResourceDownloaderOperation (see there): the files in their forms, the
/// retry queue, the commit batcher and the progress reporter, and the transfers of one run.
class Downloader final : public ResourceDownloaderOperation {
 public:
  /// Starts an operation (the package's operation system).
  using Starter = void (*)(std::shared_ptr<AsyncOperationBase>);
  Downloader(std::shared_ptr<PackageState> package, Starter start, std::vector<ManifestFile> files,
             int downloadingMaxNumber, int failedTryAgain);
  ~Downloader() override;

  int TotalDownloadCount() const override { return static_cast<int>(files_.size()); }
  std::int64_t TotalDownloadBytes() const override { return progress_.TotalBytes(); }
  int CurrentDownloadCount() const override { return progress_.DoneCount(); }
  std::int64_t CurrentDownloadBytes() const override { return progress_.DoneBytes(); }

  void BeginDownload() override;

  void SetTransferTimeouts(std::chrono::milliseconds connect, std::optional<std::chrono::seconds> rateWindow) override {
    connectTimeout_ = connect;
    rateWindow_ = rateWindow;
  }

 protected:
  void OnStart() override;
  void OnUpdate() override;
  void OnAbort() override;

 private:
  struct Slot;
  struct Finished;
  /// A file's preparation: its resume offset, and its new partial file kept open when it was made.
  struct Prepared {
    std::size_t index;
    std::uint64_t resume;
    std::shared_ptr<base::files::UniqueFd> descriptor;
  };
  /// Closes the partial files kept open that no transfer took.
  void DropDescriptors();
  /// The new partial file's descriptor, kept open and counted in open, unless limit are open
  /// already (then none: it is closed).
  static std::shared_ptr<base::files::UniqueFd> KeepOpen(base::files::UniqueFd fd,
                                                         const std::shared_ptr<std::atomic<int>>& open, int limit);
  void PrepareMore();
  /// Prepares the run's files from Files()[from] up to Files()[end] on a worker.
  void PrepareChunk(std::size_t from, std::size_t end);
  void StartTransfers();
  void StartTransfer(std::size_t index);
  void HandleFinished();
  /// Acts on what a finished transfer of the file means.
  void Arrived(std::size_t index, const http::FileTransferResult& result, const ArrivalCheck::Judgement& judgement);
  void FlushCommits();
  void ReportProgress();
  void FailFile(std::size_t index, std::string error);
  void CancelAll();
  /// The transfers handed over and not reported back yet.
  std::vector<http::TransferId> InFlightIds() const;
  /// Cancels the transfers handed over that have not started; those under way run on.
  void CancelWaiting();
  void CommitDone(const CacheStore::CommitResult& result);
  /// A verified file waits for its commit.
  void Verified(std::size_t index, std::int64_t wireBytes);
  /// Chooses the form of every file again from its current lowest form, and the total bytes.
  void ChooseForms();
  /// Moves a file on to its next form after its current one failed; false when it has none.
  bool FallBack(std::size_t index, const std::string& error);
  /// The server file a file is fetched from in its current form.
  const std::string& WireName(std::size_t index) const {
    return choice_[index].wireName.empty() ? files_[index].fileName : choice_[index].wireName;
  }
  /// Before any transfer: whether what is still to be written fits on the cache's disk.
  void CheckSpace();
  bool spaceChecked_ = false;  // no file is prepared or started before the check passed
  // The cache folder as the space check opened it, which the transfers open their files beneath.
  std::shared_ptr<const base::files::Directory> cacheFolder_;

  std::shared_ptr<PackageState> package_;
  Starter start_;
  std::shared_ptr<CacheStore> cache_;
  std::vector<ManifestFile> files_;
  int maxTransfers_;
  std::chrono::milliseconds connectTimeout_{10000};
  std::optional<std::chrono::seconds> rateWindow_;
  std::vector<TransferForm> lowestForm_;                       // per file index: the smallest form not failed yet
  std::vector<TransferChoice> choice_;                         // per file index: the form it is fetched in
  std::unordered_map<std::string_view, std::size_t> indexOf_;  // file name to index

  detail::RetryQueue queue_;
  detail::CommitBatcher commits_;
  detail::ProgressReporter progress_;

  // State of one run.
  std::vector<std::unique_ptr<Slot>> slots_;  // per file index; set while the file is in flight
  int inFlight_ = 0;                          // handed to the HTTP client and not reported back yet
  std::vector<Finished> finished_;            // completions since the last update
  bool failed_ = false;
  std::string failure_;
  std::optional<DownloadErrorData> failedFile_;  // the failure to report once the run has wound down
  http::TransferGroupId group_ = 0;              // this downloader's concurrency group in the HTTP client
  int handOver_ = 0;                             // how many transfers to keep handed over
  bool queueFilled_ = false;                     // the last StartTransfers handed over handOver_
  std::uint64_t run_ = 0;                        // run number, so that work of an older run is ignored
  // The run number as workers see it, so that preparation of an older run stops early.
  std::shared_ptr<std::atomic<std::uint64_t>> currentRun_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Per file index: its partial file as preparation made it, open, until a transfer takes it.
  std::vector<std::shared_ptr<base::files::UniqueFd>> descriptors_;
  // The partial files kept open by preparation whose descriptor still lives, wherever it is.
  std::shared_ptr<std::atomic<int>> openPrepared_ = std::make_shared<std::atomic<int>>(0);
  int openLimit_;  // of openPrepared_, from the process's descriptor limit
};

}  // namespace detail

}  // namespace hotlaunch::package

#pragma once

#include <cstdint>
#include <memory>

#include <hotlaunch/platform/package/transfer/ResourceDownloader.h>
#include <hotlaunch/platform/tasks/Task.h>
#include <hotlaunch/src/patch/ProcedureBase.h>

namespace hotlaunch {

/// Last step: runs the operation's downloader with progress and sizes in the patch window,
/// removes cached files the new manifest no longer uses and finishes the run. A file that fails
/// for good shows a box whose OK starts the same downloader again.
class ProcedureDownloadFiles final : public ProcedureBase {
 public:
  ProcedureDownloadFiles() = default;

  /// Status "Download", then starts BeginDownload without waiting for it.
  void DoEnter() override;

 private:
  /// keepAlive owns this procedure (through the operation) for the whole download.
  tasks::Task<> BeginDownload(std::shared_ptr<PatchOperation> keepAlive);
  /// The downloader's error callback: logs and offers the retry.
  void OnDownloadError(const package::DownloadErrorData& data);
  /// The downloader's update callback: progress from 0.5 to 0.75 by files, and the sizes.
  void OnDownloadUpdate(const package::DownloadUpdateData& data);

  /// Counts the starts of BeginDownload. A run that a retry has replaced while its wait was still
  /// pending ends quietly instead of finishing the operation a second time.
  std::uint64_t downloadRun_ = 0;
};

}  // namespace hotlaunch

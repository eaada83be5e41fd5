#include <hotlaunch/src/patch/ProcedureDownloadFiles.h>

#include <chrono>
#include <string>

#include <hotlaunch/platform/package/ResourcePackage.h>
#include <hotlaunch/src/core/LogUtil.h>
#include <hotlaunch/src/patch/ElapsedSeconds.h>
#include <hotlaunch/src/patch/PatchOperation.h>
#include <hotlaunch/src/shell/LaunchReporter.h>
#include <hotlaunch/src/ui/UIPatch.h>

namespace hotlaunch {

void ProcedureDownloadFiles::DoEnter() {
  std::shared_ptr<PatchOperation> operation = SharedOperation();
  if (engine::Ref<UIPatch> window = operation->PatchUI()) window->OnPatchStatesChange("Download");
  BeginDownload(std::move(operation)).Forget();
}

tasks::Task<> ProcedureDownloadFiles::BeginDownload(std::shared_ptr<PatchOperation> keepAlive) {
  PatchOperation& operation = *keepAlive;
  std::shared_ptr<package::ResourceDownloaderOperation> downloader = operation.Downloader();
  const std::uint64_t run = ++downloadRun_;

  // The operation owns this procedure: while the operation can be locked, this procedure exists.
  std::weak_ptr<PatchOperation> weak = keepAlive;
  downloader->OnDownloadErrorCallback = [weak, self = this](const package::DownloadErrorData& data) {
    if (auto alive = weak.lock()) self->OnDownloadError(data);
  };
  downloader->OnDownloadUpdateCallback = [weak, self = this](const package::DownloadUpdateData& data) {
    if (auto alive = weak.lock()) self->OnDownloadUpdate(data);
  };
  // A retry pressed right after the error report may find the failed run still winding down its
  // other transfers; the downloader ignores a begin until then, so wait for its end first.
  if (downloader->Status() == package::EOperationStatus::Processing) {
    co_await tasks::WaitFor(*downloader);
    if (run != downloadRun_) co_return;
  }
  const auto started = std::chrono::steady_clock::now();
  downloader->BeginDownload();
  co_await tasks::WaitFor(*downloader);
  const std::chrono::milliseconds elapsed = ElapsedSince(started);

  if (run != downloadRun_) co_return;
  // A failure was reported to the error callback, which offers the retry.
  if (downloader->Status() != package::EOperationStatus::Succeed) co_return;

  LaunchReporter::Report("client_renew", json::OrderedStringMap{
                                             {"renew_tag", "下载资源文件"},
                                             {"renew_time", ElapsedSecondsText(elapsed)},
                                         });
  // The clean-up is not judged: whatever it reports, the run ends.
  std::shared_ptr<package::ClearCacheFilesOperation> clear =
      PatchedPackage()->ClearCacheFilesAsync(package::EFileClearMode::ClearUnusedBundleFiles);
  co_await tasks::WaitFor(*clear);
  operation.SetFinish();
}

void ProcedureDownloadFiles::OnDownloadUpdate(const package::DownloadUpdateData& data) {
  engine::Ref<UIPatch> window = Operation()->PatchUI();
  if (!window) return;
  if (data.totalDownloadCount > 0) {
    // In 32-bit floats, as the bar has always been driven: 2 of 4 files give exactly 0.625.
    const float done = static_cast<float>(data.currentDownloadCount);
    const float total = static_cast<float>(data.totalDownloadCount);
    const float progress = 0.5f + 0.25f * (done / total);
    window->OnPatchProgress(progress);
  }
  window->OnUpdateDownload(data.totalDownloadBytes, data.currentDownloadBytes);
}

void ProcedureDownloadFiles::OnDownloadError(const package::DownloadErrorData& data) {
  LogUtil::Error("fileName:" + data.fileName + "   error:" + data.errorInfo);
  ShowMessageBox("Failed to update game assets, please try again!",
                 "the download of " + data.fileName + " failed: " + data.errorInfo, RetryByEnter());
}

}  // namespace hotlaunch

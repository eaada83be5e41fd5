/*
 * Makes the downloader for the patched package and decides by its file count whether the run ends
 * here or goes on to download. Everything happens synchronously inside DoEnter, without a wait.
 * The downloader reaches the next step through the operation, not as an argument.
 */
#include <hotlaunch/src/patch/ProcedureCreateDownloader.h>

#include <string>

#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/package/ResourcePackage.h>
#include <hotlaunch/src/patch/PatchOperation.h>
#include <hotlaunch/src/patch/ProcedureDownloadFiles.h>
#include <hotlaunch/src/shell/LaunchReporter.h>

namespace hotlaunch {

namespace {

constexpr const char* RENEW_TAG = "检测更新文件";

}  // namespace

void ProcedureCreateDownloader::DoEnter() { CreateDownloader(); }

void ProcedureCreateDownloader::CreateDownloader() {
  // Held for the whole step: SetFinish may let the last other owner drop the operation.
  std::shared_ptr<PatchOperation> keepAlive = SharedOperation();
  PatchOperation& operation = *keepAlive;
  std::shared_ptr<package::ResourceDownloaderOperation> downloader =
      PatchedPackage()->CreateResourceDownloader(DOWNLOADING_MAX_NUMBER, FAILED_TRY_AGAIN);
  // Stored before the change of procedure, because ProcedureDownloadFiles reads it from the
  // operation as soon as it is entered.
  operation.SetDownloader(downloader);

  const int totalCount = downloader->TotalDownloadCount();
  if (totalCount == 0) {
    engine::Log::Info("Not found any download files !");
    // The run ends here, with its two end-of-run events before this step's own.
    operation.SetFinish();
    LaunchReporter::Report("client_renew",
                           json::OrderedStringMap{{"renew_tag", RENEW_TAG}, {"renew_msg", "没有要更新资源"}});
  } else {
    engine::Log::Info("Found total " + std::to_string(totalCount) + " files that need download ！");
    LaunchReporter::Report("client_renew",
                           json::OrderedStringMap{
                               {"renew_tag", RENEW_TAG},
                               {"renew_resource_size", std::to_string(downloader->TotalDownloadBytes())},
                           });
    // Comes last, after the size event, because the next step is entered within this call and
    // starts the transfers.
    operation.ChangeProcedure<ProcedureDownloadFiles>();
  }
}

}  // namespace hotlaunch

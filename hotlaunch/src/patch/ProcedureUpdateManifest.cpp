/*
 * Makes the offered package version the active one, or rolls back when the device's journal says
 * to keep away from that version. Both ways fill the same three results: whether it worked, the
 * error and the retry to offer. The common ending then changes to ProcedureCreateDownloader or
 * reports the failure and shows the box. A missing journal means the normal manifest update.
 */
#include <hotlaunch/src/patch/ProcedureUpdateManifest.h>

#include <chrono>
#include <functional>

#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/package/ResourcePackage.h>
#include <hotlaunch/src/core/LogUtil.h>
#include <hotlaunch/src/patch/PatchOperation.h>
#include <hotlaunch/src/patch/ProcedureCreateDownloader.h>
#include <hotlaunch/src/patch/ProcedureUpdateVersion.h>
#include <hotlaunch/src/patch/VersionRollback.h>
#include <hotlaunch/src/shell/LaunchReporter.h>
#include <hotlaunch/src/ui/UIPatch.h>

namespace hotlaunch {

namespace {

constexpr const char* RENEW_TAG = "更新资源清单";
constexpr int TIMEOUT_SECONDS = 60;

}  // namespace

void ProcedureUpdateManifest::DoEnter() {
  std::shared_ptr<PatchOperation> operation = SharedOperation();
  if (engine::Ref<UIPatch> window = operation->PatchUI()) {
    window->OnPatchStatesChange("CheckManifest");
    // Lies between the 0.1 of the metadata step and the 0.5 at which the download progress begins.
    window->OnPatchProgress(0.3f);
  }
  UpdateManifest(std::move(operation)).Forget();
}

tasks::Task<> ProcedureUpdateManifest::UpdateManifest(std::shared_ptr<PatchOperation> keepAlive) {
  PatchOperation& operation = *keepAlive;
  bool succeeded = false;
  std::string error;
  std::function<void()> retry;
  // Whole seconds since the epoch, read once, so that both journal checks below judge the same
  // moment.
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const bool troubleOutside = !TroubleOutside(operation.Metadata().get()).empty();
  // Only logs. A version that is marked bad but not kept away from gets this line and then the
  // normal update in the else branch; one that is kept away from skips the line and is rolled
  // back.
  if (operation.Journal() && operation.Journal()->IsBad(operation.PackageVersion()) &&
      !operation.Journal()->KeepsAwayFrom(operation.PackageVersion(), now, troubleOutside)) {
    engine::Log::Info("[Rollback] version " + operation.PackageVersion() +
                      " is marked bad on this device, but every failure it had came with trouble outside it, which "
                      "is gone or older than its cool-down: it is tried again");
  }
  if (operation.Journal() && operation.Journal()->KeepsAwayFrom(operation.PackageVersion(), now, troubleOutside)) {
    // This device's launches of the offered version kept failing: back to one that worked. A retry
    // asks for the version again, so that a fix published meanwhile is taken.
    tasks::Task<base::Result<std::string>> rollingBack =
        VersionRollback::Run(PatchedPackage(), operation.Journal(), operation.PackageVersion());
    const base::Result<std::string> rollback = co_await rollingBack;
    succeeded = rollback.HasValue();
    error = rollback.ErrorText();
    // Goes back one step, because entering this step directly would judge the same PackageVersion
    // again.
    retry = RetryByChange<ProcedureUpdateVersion>();
  } else {
    std::shared_ptr<package::UpdatePackageManifestOperation> update =
        PatchedPackage()->UpdatePackageManifestAsync(operation.PackageVersion(), TIMEOUT_SECONDS);
    co_await tasks::WaitFor(*update);
    succeeded = update->Status() == package::EOperationStatus::Succeed;
    error = update->Error();
    // Enters this step again with the same PackageVersion; the journal is consulted anew, so a
    // later try may still take the rollback branch.
    retry = RetryByEnter();
  }

  if (succeeded) {
    // The downloader step runs to its end at once (with nothing to download it finishes the whole
    // run), so this event follows everything it sends.
    operation.ChangeProcedure<ProcedureCreateDownloader>();
    LaunchReporter::Report("client_renew",
                           json::OrderedStringMap{{"renew_tag", RENEW_TAG}, {"renew_msg", "更新资源清单成功"}});
  } else {
    LaunchReporter::Report("client_renew", json::OrderedStringMap{
                                               {"renew_tag", RENEW_TAG},
                                               {"renew_msg", "更新资源清单失败  " + error},
                                           });
    LogUtil::Error(error);
    // The retry was chosen by the branch that failed, so the same box leads either to the version
    // step or back into this one.
    ShowMessageBox("Failed to update game assets, please try again!",
                   "the manifest of version " + operation.PackageVersion() + " was not taken: " + error,
                   std::move(retry));
  }
}

}  // namespace hotlaunch

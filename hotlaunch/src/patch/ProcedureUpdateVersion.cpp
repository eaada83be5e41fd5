/*
 * Requests the package version, stores it in the shared operation and hands over to
 * ProcedureUpdateManifest, which works from that stored value. DoEnter only updates the window and
 * starts the coroutine; the outcome is handled there once the request has finished. Both outcomes
 * send one "client_renew" event with the same tag, but only success changes the procedure.
 */
#include <hotlaunch/src/patch/ProcedureUpdateVersion.h>

#include <hotlaunch/platform/package/ResourcePackage.h>
#include <hotlaunch/src/core/LogUtil.h>
#include <hotlaunch/src/patch/PatchOperation.h>
#include <hotlaunch/src/patch/ProcedureUpdateManifest.h>
#include <hotlaunch/src/shell/LaunchReporter.h>
#include <hotlaunch/src/ui/UIPatch.h>

namespace hotlaunch {

namespace {

constexpr const char* RENEW_TAG = "获取资源版本";
constexpr bool APPEND_TIME_TICKS = true;
constexpr int TIMEOUT_SECONDS = 60;

}  // namespace

void ProcedureUpdateVersion::DoEnter() {
  std::shared_ptr<PatchOperation> operation = SharedOperation();
  // The window is optional: without one the request still runs, and only the status and progress
  // are not shown.
  if (engine::Ref<UIPatch> window = operation->PatchUI()) {
    window->OnPatchStatesChange("CheckVersion");
    window->OnPatchProgress(0.2f);
  }
  // The pointer is moved away here, so everything that uses operation in this method has to come
  // before this line.
  UpdatePackageVersion(std::move(operation)).Forget();
}

tasks::Task<> ProcedureUpdateVersion::UpdatePackageVersion(std::shared_ptr<PatchOperation> keepAlive) {
  PatchOperation& operation = *keepAlive;
  std::shared_ptr<package::RequestPackageVersionOperation> request =
      PatchedPackage()->RequestPackageVersionAsync(APPEND_TIME_TICKS, TIMEOUT_SECONDS);
  co_await tasks::WaitFor(*request);

  if (request->Status() == package::EOperationStatus::Succeed) {
    const std::string version = request->PackageVersion();
    // Stored before the change of procedure, because the next step starts inside that call and
    // needs the version.
    operation.SetPackageVersion(version);
    // The next step starts at once; this step's event follows everything it sends first.
    operation.ChangeProcedure<ProcedureUpdateManifest>();
    json::OrderedStringMap event{
        {"renew_tag", RENEW_TAG},
        {"renew_msg", "获取资源版本成功"},
        {"renew_resource_version_name", version},
    };
    // Under a staged rollout the event says which group this install is in, so that a studio can
    // compare the two groups' crash rates.
    if (const auto& rollout = request->Rollout()) {
      // Without a rollout the event keeps just its three base fields.
      event.Add("renew_rollout_version", rollout->version);
      event.Add("renew_rollout_replaces", rollout->replaces);
      event.Add("renew_rollout_share", std::to_string(rollout->share));
      event.Add("renew_rollout_bucket", std::to_string(rollout->bucket));
      event.Add("renew_rollout_decision", rollout->taken ? "new" : "replaced");
    }
    LaunchReporter::Report("client_renew", event);
  } else {
    LogUtil::Error(request->Error());
    ShowMessageBox("Failed to update game assets, please try again!",
                   "the package version was not taken: " + request->Error(), RetryByEnter());
    // No version name goes into this event; the request's error text is appended to the message
    // instead.
    LaunchReporter::Report("client_renew", json::OrderedStringMap{
                                               {"renew_tag", RENEW_TAG},
                                               {"renew_msg", "获取资源版本失败  " + request->Error()},
                                           });
  }
}

}  // namespace hotlaunch

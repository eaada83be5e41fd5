/*
 * Asks the web server for the app metadata, stores it on the operation and moves on to the app
 * update check. DoEnter starts a coroutine and returns, and the reply is handled when the request
 * ends. Each failure path logs, then shows a box whose retry changes to this step again by name.
 */
#include <hotlaunch/src/patch/ProcedureFetchMetadata.h>

#include <exception>

#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/src/network/WebRequest.h>
#include <hotlaunch/src/patch/AppMetadata.h>
#include <hotlaunch/src/patch/PatchOperation.h>
#include <hotlaunch/src/patch/ProcedureCheckAppUpdate.h>
#include <hotlaunch/src/settings/GameSetting.h>
#include <hotlaunch/src/ui/UIPatch.h>

namespace hotlaunch {

void ProcedureFetchMetadata::DoEnter() { FetchConfig(SharedOperation()).Forget(); }

tasks::Task<> ProcedureFetchMetadata::FetchConfig(std::shared_ptr<PatchOperation> keepAlive) {
  PatchOperation& operation = *keepAlive;
  if (engine::Ref<UIPatch> window = operation.PatchUI()) {
    window->OnPatchStatesChange("FetchMetadata");
    window->OnPatchProgress(0.1f);
  }
  const GameSetting& setting = GameSetting::Required();
  // For example, mark "m" and app version "1.2.0" give "<web URL>?mark_type=m&app_version=1.2.0".
  const std::string address =
      setting.GetWebURL() + "?mark_type=" + setting.Mark + "&app_version=" + engine::Application::Version();
  engine::Log::Info("[FetchMetadata] 开始请求: " + address);

  const TaskableAccessResult result = co_await WebRequest::Request(address);

  if (!result.hasError()) {
    // One handler for a reply that does not map and for an error of storing it or going on.
    std::optional<std::string> failure;
    try {
      base::Result<AppMetadata> metadata = AppMetadata::FromJson(result.content.value_or(""));
      if (metadata) {
        // Stored before the change of procedure, so that later steps find it; the manifest step
        // passes it to TroubleOutside.
        operation.SetMetadata(std::make_shared<const AppMetadata>(*std::move(metadata)));
        operation.ChangeProcedure<ProcedureCheckAppUpdate>();
      } else {
        failure = metadata.ErrorText();
      }
    } catch (const std::exception& error) {
      failure = error.what();
    }
    // Tests whether a failure was recorded, not whether it has text, so an exception with an empty
    // message still shows the box.
    if (failure) {
      engine::Log::Error("[FetchMetadata] 数据解析异常: " + *failure);
      ShowMessageBox("请求入口数据失败：解析异常！",
                     "the app metadata from " + address + " is not readable: " + *failure,
                     RetryByChange<ProcedureFetchMetadata>());
    }
  } else {
    engine::Log::Warning("[FetchMetadata] 请求失败: " + result.error.value_or(""));
    ShowMessageBox("请求入口数据失败：网络异常！",
                   "the app metadata " + address + " was not read: " + result.error.value_or(""),
                   RetryByChange<ProcedureFetchMetadata>());
  }
}

}  // namespace hotlaunch

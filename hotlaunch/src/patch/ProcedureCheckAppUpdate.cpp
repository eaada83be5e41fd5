#include <hotlaunch/src/patch/ProcedureCheckAppUpdate.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/src/network/WebRequest.h>
#include <hotlaunch/src/patch/AppVersion.h>
#include <hotlaunch/src/patch/PatchOperation.h>
#include <hotlaunch/src/patch/ProcedureInitPackage.h>
#include <hotlaunch/src/settings/GameSetting.h>
#include <hotlaunch/src/shell/ChannelUtil.h>

namespace hotlaunch {

namespace {

/// Whether an address can be handed to the system: a URL holds no control character, and one
/// with a line break would also forge lines of the host's trace.
bool IsOpenableAddress(const std::string& address) {
  return std::none_of(address.begin(), address.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

/// Whether the system may be asked to open an address: only a web page over TLS and the stores'
/// own pages. Any other scheme (file:, intent:, javascript:, plain http: and the like) would let a
/// forged reply open local files, start components or run script, or send the player to a page
/// anyone on the path can change.
bool IsStoreAddress(std::string_view address) {
  constexpr std::string_view SCHEMES[] = {"https://", "market://", "itms-apps://"};
  for (std::string_view scheme : SCHEMES) {
    if (address.size() <= scheme.size()) continue;
    const bool same = std::equal(scheme.begin(), scheme.end(), address.begin(),
                                 [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
    if (same) return true;
  }
  return false;
}

}  // namespace

void ProcedureCheckAppUpdate::DoEnter() {
  std::shared_ptr<PatchOperation> operation = SharedOperation();
  const package::EPlayMode mode = operation->PlayMode();
  if (mode == package::EPlayMode::HostPlayMode || mode == package::EPlayMode::WebPlayMode) {
    RequestVersionConfig(std::move(operation)).Forget();
  } else {
    operation->ChangeProcedure<ProcedureInitPackage>();
  }
}

tasks::Task<> ProcedureCheckAppUpdate::RequestVersionConfig(
    [[maybe_unused]] std::shared_ptr<PatchOperation> keepAlive) {
  const GameSetting& setting = GameSetting::Required();
  const std::string address = setting.VersionUrl + "/" + setting.Mark + "/Version.txt";

  const TaskableAccessResult result = co_await WebRequest::Request(address);

  if (!result.hasError()) {
    ProcessVersionResult(result.content.value_or(""));
  } else {
    engine::Log::Warning(result.error.value_or(""));
    ShowMessageBox("请求版本文件失败，请重试！",
                   "the app version file " + address + " was not read: " + result.error.value_or(""),
                   RetryByChange<ProcedureCheckAppUpdate>());
  }
}

void ProcedureCheckAppUpdate::ProcessVersionResult(std::string remoteVersion) {
  PatchOperation& operation = *Operation();
  operation.SetRemoteVersion(remoteVersion);
  // One handler for a version that does not parse and for an error of what follows.
  std::optional<std::string> failure;
  try {
    const base::Result<AppVersion> remote = AppVersion::Parse(remoteVersion);
    const base::Result<AppVersion> installed = AppVersion::Parse(engine::Application::Version());
    if (!remote || !installed) {
      failure = !remote ? remote.ErrorText() : installed.ErrorText();
    } else if (remote->minor > installed->minor) {
      // Only the minor number decides; major, build and revision never ask for an update.
      std::weak_ptr<PatchOperation> weak = SharedOperation();
      ShowMessageBox(
          "检测到新版本，请先更新客户端, 保证正常游戏体验！",
          "the server's app version " + remoteVersion + " asks for a newer app than " + engine::Application::Version(),
          [weak, self = this] {
            if (auto alive = weak.lock()) self->OpenUpdateURL(std::move(alive)).Forget();
          });
    } else {
      operation.ChangeProcedure<ProcedureInitPackage>();
    }
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (failure) {
    engine::Log::Error("[CheckAppUpdate] 逻辑异常: " + *failure);
    ShowMessageBox("版本检测失败", "the app version check failed: " + *failure,
                   RetryByChange<ProcedureCheckAppUpdate>());
  }
}

tasks::Task<> ProcedureCheckAppUpdate::OpenUpdateURL([[maybe_unused]] std::shared_ptr<PatchOperation> keepAlive) {
  const GameSetting& setting = GameSetting::Required();
  const std::string address = setting.AppUpdateUrl + "?op_id=" + ChannelUtil::GetChannelId().value_or("");

  const TaskableAccessResult result = co_await WebRequest::Request(address);

  if (!result.hasError()) {
    try {
      const auto response = json::FromJson<ChannelResponse>(result.content.value_or(""));
      if (!response.channel_url || response.channel_url->empty()) {
        engine::Log::Error("[Update App] 强更地址请求失败: " + address);
        ShowMessageBox("强更地址请求失败：返回地址为空！", "the store address from " + address + " is empty",
                       RetryByChange<ProcedureCheckAppUpdate>());
      } else {
        if (!IsOpenableAddress(*response.channel_url)) {
          throw json::MappingError("channel_url: the address holds a control character");
        }
        if (!IsStoreAddress(*response.channel_url)) {
          engine::Log::Error("[Update App] 强更地址请求失败: " + address);
          engine::Log::Error("[Update App] not opened: the address is not https:, market: or itms-apps:: " +
                             *response.channel_url);
          ShowMessageBox("强更地址请求失败：返回地址为空！",
                         "the store address from " + address + " is not https:, market: or itms-apps:",
                         RetryByChange<ProcedureCheckAppUpdate>());
          co_return;
        }
        engine::Application::OpenURL(*response.channel_url);
        engine::Application::Quit();
      }
    } catch (const std::exception& error) {
      engine::Log::Error(std::string("[ChannelResponse] 数据解析异常: ") + error.what());
      ShowMessageBox("强更地址请求失败：解析异常！",
                     "the store address reply from " + address + " is not readable: " + error.what(),
                     RetryByChange<ProcedureCheckAppUpdate>());
    }
  } else {
    engine::Log::Warning("[ChannelResponse] 请求失败: " + result.error.value_or(""));
    ShowMessageBox("强更地址请求失败，请重试！",
                   "the store address " + address + " was not read: " + result.error.value_or(""),
                   RetryByChange<ProcedureCheckAppUpdate>());
  }
}

}  // namespace hotlaunch

#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include <hotlaunch/platform/engine/Object.h>
#include <hotlaunch/platform/engine/Resources.h>
#include <hotlaunch/src/settings/PropertyTextAttribute.h>

namespace hotlaunch {

/// Which SDK channel a build belongs to; stored as a 32-bit integer.
enum class ESDKChannel : std::int32_t {
  None = 0,
  OVCNSDK = 1,       // mainland SDK channel
  OVIOS = 2,         // iOS SDK channel
  OVOverseaSDK = 3,  // overseas SDK channel
};

std::string_view ToString(ESDKChannel channel);
/// The channel of a name ("OVIOS") or of its number; none for anything else.
std::optional<ESDKChannel> ParseSDKChannel(const nlohmann::json& value);

/// The launcher's configuration: server addresses, the build's tag and the package name. A data
/// asset at the resources path "GameSetting" ("Resources/GameSetting.json"), whose keys are the
/// field names below; SdkChannel takes the enum's name or number. Nothing writes it at run time.
class GameSetting : public engine::DataAsset {
 public:
  /// The resources path the launcher loads it from, and the file name the editor proposes.
  static constexpr std::string_view RESOURCE_PATH = "GameSetting";
  /// The editor's asset-creation menu entry for a new settings asset.
  static constexpr std::string_view MENU_ENTRY = "配置/游戏配置文件";

  std::string OuterNetWebURL;
  std::string InternalNetWebURL;
  bool UseInternal = true;
  /// Not read by the launcher; public for the game logic.
  bool SimulateRecharge = true;
  std::string VersionUrl;
  std::string CDNUrl;
  std::string AppUpdateUrl;
  /// The build's tag: the "mark_type" of the metadata request and a path segment of the
  /// version-file and content-server addresses.
  std::string Mark;
  std::string DefaultPackage = "DefaultPackage";
  /// Launches in a row that one package version may fail on a device (its process died, its entry
  /// threw, its module did not load) before it is marked bad there and the last version that
  /// worked comes back. 1 to MAX_FAILED_LAUNCHES.
  int FailedLaunchesBeforeRollback = 2;
  /// Seconds of frames after the game logic's entry returned, without an unhandled failure, after
  /// which its version counts as good when the game logic has not reported itself healthy first
  /// (Launcher::ReportHealthy). Above 0, at most MAX_HEALTHY_SECONDS.
  double HealthySeconds = 10;
  /// Not read by the launcher; public for the game logic.
  ESDKChannel SdkChannel = ESDKChannel::None;

  struct FieldLabel {
    std::string_view field;
    PropertyTextAttribute label;
  };
  /// The editor labels of the fields, in declaration order.
  static constexpr int MAX_FAILED_LAUNCHES = 100;
  static constexpr double MAX_HEALTHY_SECONDS = 3600;

  static constexpr std::array<FieldLabel, 12> LABELS{{
      {"OuterNetWebURL", PropertyTextAttribute("外网Web请求地址")},
      {"InternalNetWebURL", PropertyTextAttribute("内网Web请求地址")},
      {"UseInternal", PropertyTextAttribute("是否使用内网")},
      {"SimulateRecharge", PropertyTextAttribute("是否使用模拟充值")},
      {"VersionUrl", PropertyTextAttribute("Version地址")},
      {"CDNUrl", PropertyTextAttribute("CDN地址")},
      {"AppUpdateUrl", PropertyTextAttribute("强更地址")},
      {"Mark", PropertyTextAttribute("标签")},
      {"DefaultPackage", PropertyTextAttribute("默认资源包名")},
      {"FailedLaunchesBeforeRollback", PropertyTextAttribute("回滚前允许的连续启动失败次数")},
      {"HealthySeconds", PropertyTextAttribute("判定版本可用的运行秒数")},
      {"SdkChannel", PropertyTextAttribute("SDK类型")},
  }};

  /// The settings asset, loaded on first use and cached for the process (for the life of the
  /// current world). None after the error log "未找到配置文件" when the asset is missing; every
  /// later access then tries again and logs again.
  static engine::Ref<GameSetting> Setting();

  /// Setting(), for callers that cannot go on without it: a missing asset throws
  /// std::runtime_error (after the same error log), which ends the caller's launch stage.
  static GameSetting& Required();

  /// InternalNetWebURL when UseInternal is set, else OuterNetWebURL.
  const std::string& GetWebURL() const { return UseInternal ? InternalNetWebURL : OuterNetWebURL; }

  void ReadFields(const nlohmann::json& fields) override;

 private:
  static void LoadGameSetting();
};

}  // namespace hotlaunch

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/engine/Math.h>

namespace hotlaunch::engine {

/// The phone the host emulates: screen, safe area, platform, memory and processors.
struct DeviceProfile {
  int width = 1080;
  int height = 2340;
  Rect safeArea{0, 0, 1080, 2340};
  RuntimePlatform platform = RuntimePlatform::Android;
  int memoryMB = 8192;
  int processorCount = 8;
  int processorMHz = 2800;
  SystemLanguage language = SystemLanguage::ChineseSimplified;
  std::string model = "hotlaunch-emulated";

  /// Reads the fields present in a JSON object ("width", "height", "safeArea" [x, y, w, h],
  /// "platform", "memoryMB", "processorCount", "processorMHz", "language", "model").
  /// A safe area not given follows the screen size.
  void Read(const nlohmann::json& fields);
  /// Applies overrides written as "key=value,key=value" (the same keys; "size=WxH" too). A new
  /// size resets the safe area to the screen, except on a tall iPhone screen, which gets its notch
  /// and home-indicator insets; safeTop and safeBottom set the insets by hand. A failure names the
  /// malformed override.
  [[nodiscard]] base::Status ApplyOverrides(std::string_view overrides);

  /// Sets the screen, platform and system information services to this device.
  void Apply() const;
};

std::optional<RuntimePlatform> ParsePlatform(std::string_view name);
std::string_view PlatformName(RuntimePlatform platform);
std::optional<SystemLanguage> ParseLanguage(std::string_view name);

}  // namespace hotlaunch::engine

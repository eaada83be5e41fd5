#pragma once

#include <cstdint>
#include <string>

#include <hotlaunch/src/settings/EGraphicsQuality.h>

namespace hotlaunch {

/// Sorts the device into a graphics tier and applies the tier as a render resolution and a
/// refresh rate. Lower tiers render at three quarters of the native resolution (the lowest at
/// 30 Hz), and every tier but Top is capped at a render height of 2340 pixels. Main thread only.
class GraphicsSetting {
 public:
  /// Native screen size, recorded once by Initialize; every tier scales from it.
  static std::int32_t ScreenRealWidth;
  static std::int32_t ScreenRealHeight;
  /// Render-height cap of every tier but Top.
  static std::int32_t ScreenMaxHeight;
  /// The tier chosen at start-up.
  static EGraphicsQuality currentQuality;
  /// Preference-store key of a tier stored by the game logic; it wins over detection.
  static std::string GRAPHICS_SAVE_KEY;

  // Android thresholds, inclusive: frequencies in MHz, memory in MB.
  static constexpr std::int32_t S_ANDROID_TOP_FREQ = 3000;
  static constexpr std::int32_t S_ANDROID_TOP_CPU_COUNT = 8;
  static constexpr std::int32_t S_ANDROID_HIGH_FREQ = 2600;
  static constexpr std::int32_t S_ANDROID_HIGH_CPU_COUNT = 6;
  /// Memory needed for High and for Top alike.
  static constexpr std::int32_t S_ANDROID_HIGH_MEM = 8000;
  static constexpr std::int32_t S_ANDROID_MID_FREQ = 2000;
  static constexpr std::int32_t S_ANDROID_MID_CPU_COUNT = 4;
  static constexpr std::int32_t S_ANDROID_MID_MEM = 3900;

  /// Records the native screen size, takes the stored tier or detects one, keeps it in
  /// currentQuality and applies it.
  static void Initialize();
  /// Applies the tier's resolution (from the native size) and refresh rate; stores nothing and
  /// leaves currentQuality alone.
  static void SetGraphicsQuality(EGraphicsQuality quality);
  static float GetScale(EGraphicsQuality quality);
  static std::int32_t GetFrameRate(EGraphicsQuality quality);
  /// The Android rule: memory, processor count and processor frequency.
  static EGraphicsQuality GetAndroidGraphicsQuality();
  /// The iOS rule: memory alone.
  static EGraphicsQuality GetIOSGraphicsQuality();

 private:
  /// Detection for the running platform, with a log line of the tier.
  static EGraphicsQuality InitGraphicsQuality();
};

}  // namespace hotlaunch

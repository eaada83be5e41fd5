#include <hotlaunch/src/settings/GraphicsSetting.h>

#include <cmath>

#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/Preferences.h>
#include <hotlaunch/platform/engine/Screen.h>

namespace hotlaunch {

std::int32_t GraphicsSetting::ScreenRealWidth = 0;
std::int32_t GraphicsSetting::ScreenRealHeight = 0;
std::int32_t GraphicsSetting::ScreenMaxHeight = 2340;
EGraphicsQuality GraphicsSetting::currentQuality{};
std::string GraphicsSetting::GRAPHICS_SAVE_KEY = "Save_Graphics_Quality";

void GraphicsSetting::Initialize() {
  ScreenRealWidth = engine::Screen::Width();
  ScreenRealHeight = engine::Screen::Height();
  const int stored = engine::Preferences::GetInt(GRAPHICS_SAVE_KEY, 0);
  const EGraphicsQuality quality = stored == 0 ? InitGraphicsQuality() : static_cast<EGraphicsQuality>(stored);
  currentQuality = quality;
  SetGraphicsQuality(quality);
}

EGraphicsQuality GraphicsSetting::InitGraphicsQuality() {
  EGraphicsQuality quality = EGraphicsQuality::Medium;
  switch (engine::Application::Platform()) {
    case engine::RuntimePlatform::Android:
      quality = GetAndroidGraphicsQuality();
      break;
    case engine::RuntimePlatform::IPhonePlayer:
      quality = GetIOSGraphicsQuality();
      break;
    default:
      break;
  }
  engine::Log::Info("==============机型等级 = " + ToString(quality));
  return quality;
}

EGraphicsQuality GraphicsSetting::GetAndroidGraphicsQuality() {
  const std::int32_t memory = engine::SystemInfo::SystemMemorySize();
  const std::int32_t count = engine::SystemInfo::ProcessorCount();
  const std::int32_t frequency = engine::SystemInfo::ProcessorFrequency();
  engine::Log::Info("GetAndroidGraphicsQuality memory=" + std::to_string(memory) +
                    " cpucount=" + std::to_string(count) + " freq=" + std::to_string(frequency));
  if (memory >= S_ANDROID_HIGH_MEM && frequency >= S_ANDROID_TOP_FREQ && count >= S_ANDROID_TOP_CPU_COUNT) {
    return EGraphicsQuality::Top;
  }
  if (memory >= S_ANDROID_HIGH_MEM && frequency >= S_ANDROID_HIGH_FREQ && count >= S_ANDROID_HIGH_CPU_COUNT) {
    return EGraphicsQuality::High;
  }
  if (memory < S_ANDROID_MID_MEM || frequency < S_ANDROID_MID_FREQ || count < S_ANDROID_MID_CPU_COUNT) {
    return EGraphicsQuality::Low;
  }
  return EGraphicsQuality::Medium;
}

EGraphicsQuality GraphicsSetting::GetIOSGraphicsQuality() {
  const std::int32_t memory = engine::SystemInfo::SystemMemorySize();
  if (memory <= 1024) return EGraphicsQuality::Low;
  if (memory > 4000) return EGraphicsQuality::Top;
  if (memory > 2500) return EGraphicsQuality::High;
  return EGraphicsQuality::Medium;
}

float GraphicsSetting::GetScale(EGraphicsQuality quality) {
  switch (quality) {
    case EGraphicsQuality::Low:
    case EGraphicsQuality::Medium:
      return 0.75f;
    case EGraphicsQuality::High:
    case EGraphicsQuality::Top:
      return 1.0f;
  }
  return 1.0f;
}

std::int32_t GraphicsSetting::GetFrameRate(EGraphicsQuality quality) {
  return quality == EGraphicsQuality::Low ? 30 : 60;
}

void GraphicsSetting::SetGraphicsQuality(EGraphicsQuality quality) {
  const float scale = GetScale(quality);
  const std::int32_t rate = GetFrameRate(quality);
  // 32-bit float arithmetic, rounded up, as the tier tables were tuned with.
  const float scaledWidth = scale * static_cast<float>(ScreenRealWidth);
  const float scaledHeight = scale * static_cast<float>(ScreenRealHeight);
  auto width = static_cast<std::int32_t>(std::ceil(scaledWidth));
  auto height = static_cast<std::int32_t>(std::ceil(scaledHeight));
  if (quality != EGraphicsQuality::Top && height > ScreenMaxHeight && ScreenRealHeight > 0) {
    height = ScreenMaxHeight;
    const float aspect = static_cast<float>(ScreenRealWidth) / static_cast<float>(ScreenRealHeight);
    const float cappedWidth = aspect * static_cast<float>(ScreenMaxHeight);
    width = static_cast<std::int32_t>(std::ceil(cappedWidth));
  }
  engine::Screen::SetResolution(width, height, engine::Screen::FullScreen(), rate);
  engine::Log::Info("SetGraphicsQuality " + ToString(quality) + " resolution=" + std::to_string(width) + "x" +
                    std::to_string(height) + " refreshRate=" + std::to_string(rate));
}

}  // namespace hotlaunch

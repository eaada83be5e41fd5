#include <hotlaunch/platform/engine/DeviceProfile.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include <hotlaunch/platform/engine/HostEmulation.h>
#include <hotlaunch/platform/engine/JsonFields.h>
#include <hotlaunch/platform/engine/Screen.h>

namespace hotlaunch::engine {

namespace {

constexpr std::array<std::pair<std::string_view, RuntimePlatform>, 7> PLATFORMS{{
    {"Android", RuntimePlatform::Android},
    {"IPhonePlayer", RuntimePlatform::IPhonePlayer},
    {"WebGLPlayer", RuntimePlatform::WebGLPlayer},
    {"LinuxPlayer", RuntimePlatform::LinuxPlayer},
    {"LinuxEditor", RuntimePlatform::LinuxEditor},
    {"WindowsEditor", RuntimePlatform::WindowsEditor},
    {"OSXEditor", RuntimePlatform::OSXEditor},
}};

constexpr std::array<std::pair<std::string_view, SystemLanguage>, 11> LANGUAGES{{
    {"Chinese", SystemLanguage::Chinese},
    {"ChineseSimplified", SystemLanguage::ChineseSimplified},
    {"ChineseTraditional", SystemLanguage::ChineseTraditional},
    {"English", SystemLanguage::English},
    {"Japanese", SystemLanguage::Japanese},
    {"Korean", SystemLanguage::Korean},
    {"French", SystemLanguage::French},
    {"German", SystemLanguage::German},
    {"Spanish", SystemLanguage::Spanish},
    {"Russian", SystemLanguage::Russian},
    {"Unknown", SystemLanguage::Unknown},
}};

std::optional<int> ParseInt(std::string_view text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<RuntimePlatform> ParsePlatform(std::string_view name) {
  if (name == "iOS") return RuntimePlatform::IPhonePlayer;
  for (auto [text, platform] : PLATFORMS) {
    if (text == name) return platform;
  }
  return std::nullopt;
}

std::string_view PlatformName(RuntimePlatform platform) {
  for (auto [text, value] : PLATFORMS) {
    if (value == platform) return text;
  }
  return "LinuxPlayer";
}

std::optional<SystemLanguage> ParseLanguage(std::string_view name) {
  for (auto [text, language] : LANGUAGES) {
    if (text == name) return language;
  }
  return std::nullopt;
}

void DeviceProfile::Read(const nlohmann::json& fields) {
  const bool hasSafeArea = fields.contains("safeArea");
  json_fields::Read(fields, "width", width);
  json_fields::Read(fields, "height", height);
  if (hasSafeArea) {
    json_fields::Read(fields, "safeArea", safeArea);
  } else {
    safeArea = {0, 0, static_cast<float>(width), static_cast<float>(height)};
  }
  if (auto it = fields.find("platform"); it != fields.end()) {
    auto parsed = ParsePlatform(it->get<std::string>());
    if (!parsed) throw nlohmann::json::other_error::create(501, "unknown platform " + it->get<std::string>(), &*it);
    platform = *parsed;
  }
  json_fields::Read(fields, "memoryMB", memoryMB);
  json_fields::Read(fields, "processorCount", processorCount);
  json_fields::Read(fields, "processorMHz", processorMHz);
  if (auto it = fields.find("language"); it != fields.end()) {
    auto parsed = ParseLanguage(it->get<std::string>());
    if (!parsed) throw nlohmann::json::other_error::create(501, "unknown language " + it->get<std::string>(), &*it);
    language = *parsed;
  }
  json_fields::Read(fields, "model", model);
}

base::Status DeviceProfile::ApplyOverrides(std::string_view overrides) {
  int safeTop = -1;
  int safeBottom = -1;
  bool sizeGiven = false;
  while (!overrides.empty()) {
    const std::size_t comma = overrides.find(',');
    std::string_view item = overrides.substr(0, comma);
    overrides = comma == std::string_view::npos ? std::string_view{} : overrides.substr(comma + 1);
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) {
      return base::Error{"device override \"" + std::string(item) + "\" is not key=value"};
    }
    const std::string_view key = item.substr(0, equals);
    const std::string_view value = item.substr(equals + 1);
    auto number = ParseInt(value);
    auto needNumber = [&] {
      return base::Error{"device override " + std::string(key) + " needs a whole number, not \"" + std::string(value) +
                         "\""};
    };
    if (key == "size") {
      const std::size_t x = value.find('x');
      auto w = ParseInt(value.substr(0, x));
      auto h = x == std::string_view::npos ? std::nullopt : ParseInt(value.substr(x + 1));
      if (!w || !h || *w <= 0 || *h <= 0) {
        return base::Error{"device override size needs WIDTHxHEIGHT, not \"" + std::string(value) + "\""};
      }
      width = *w;
      height = *h;
      sizeGiven = true;
    } else if (key == "width" || key == "height") {
      if (!number || *number <= 0) return needNumber();
      (key == "width" ? width : height) = *number;
      sizeGiven = true;
    } else if (key == "safeTop" || key == "safeBottom") {
      // Insets in pixels from the top or the bottom edge of the screen.
      if (!number || *number < 0) return needNumber();
      (key == "safeTop" ? safeTop : safeBottom) = *number;
    } else if (key == "platform") {
      auto parsed = ParsePlatform(value);
      if (!parsed) return base::Error{"device override platform: unknown platform \"" + std::string(value) + "\""};
      platform = *parsed;
    } else if (key == "language") {
      auto parsed = ParseLanguage(value);
      if (!parsed) return base::Error{"device override language: unknown language \"" + std::string(value) + "\""};
      language = *parsed;
    } else if (key == "memoryMB" || key == "memory") {
      if (!number || *number < 0) return needNumber();
      memoryMB = *number;
    } else if (key == "processorCount" || key == "cpus") {
      if (!number || *number < 0) return needNumber();
      processorCount = *number;
    } else if (key == "processorMHz" || key == "mhz") {
      if (!number || *number < 0) return needNumber();
      processorMHz = *number;
    } else if (key == "model") {
      model = std::string(value);
    } else {
      return base::Error{"unknown device override \"" + std::string(key) +
                         "\"; the keys are size, width, height, safeTop, safeBottom, platform, language, memory "
                         "(memoryMB), cpus (processorCount), mhz (processorMHz), model"};
    }
  }
  // An iPhone with a tall screen (the shape of every iPhone with a notch, about 19.5:9) cuts its
  // notch at the top and its home indicator at the bottom: 47 and 34 points of its 844, scaled to
  // the screen given, unless the overrides name the insets themselves.
  if (safeTop < 0 && safeBottom < 0 && sizeGiven && platform == RuntimePlatform::IPhonePlayer && height >= 2 * width) {
    safeTop = static_cast<int>(std::lround(height * 47.0 / 844.0));
    safeBottom = static_cast<int>(std::lround(height * 34.0 / 844.0));
  }
  if (safeTop >= 0 || safeBottom >= 0) {
    const float top = static_cast<float>(std::max(safeTop, 0));
    const float bottom = static_cast<float>(std::max(safeBottom, 0));
    safeArea = {0, bottom, static_cast<float>(width), static_cast<float>(height) - top - bottom};
  } else if (sizeGiven) {
    safeArea = {0, 0, static_cast<float>(width), static_cast<float>(height)};
  }
  return {};
}

void DeviceProfile::Apply() const {
  HostEmulation::SetDeviceScreen(width, height, safeArea);
  HostEmulation::SetPlatform(platform);
  HostEmulation::SetSystemMemorySize(memoryMB);
  HostEmulation::SetProcessorCount(processorCount);
  HostEmulation::SetProcessorFrequency(processorMHz);
  HostEmulation::SetLanguage(language);
  HostEmulation::SetDeviceModel(model);
}

}  // namespace hotlaunch::engine

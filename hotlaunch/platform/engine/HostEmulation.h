#pragma once

#include <functional>
#include <string>

#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/engine/Math.h>

namespace hotlaunch::engine {

/// What the host sets before a launch: the app's identity and folders, the device it runs on or
/// pretends to be, and what opening an address means. Game code reads these through Application,
/// SystemInfo and Screen and never sets them.
class HostEmulation {
 public:
  static void SetAppVersion(std::string version);
  static void SetProductName(std::string name);
  static void SetPlatform(RuntimePlatform platform);
  static void SetPersistentDataPath(std::string path);
  static void SetStreamingAssetsPath(std::string path);
  /// What Application::OpenURL does with an address (a browser, a store page, a test's list).
  static void SetOpenUrlHandler(std::function<void(const std::string&)> handler);

  static void SetSystemMemorySize(int megabytes);
  static void SetProcessorCount(int count);
  static void SetProcessorFrequency(int megahertz);
  static void SetLanguage(SystemLanguage language);
  static void SetDeviceModel(std::string model);

  /// The physical screen of the device, in pixels, with its safe area from the lower left.
  static void SetDeviceScreen(int width, int height, Rect safeArea);
  static void SetSafeArea(Rect safeArea);
};

}  // namespace hotlaunch::engine

#pragma once

#include <functional>
#include <string>
#include <vector>

namespace hotlaunch::engine {

enum class RuntimePlatform { LinuxPlayer, Android, IPhonePlayer, WebGLPlayer, LinuxEditor, WindowsEditor, OSXEditor };

/// The running application: identity, frame settings, and the services the OS offers it.
class Application {
 public:
  static const std::string& Version();
  static const std::string& ProductName();
  static RuntimePlatform Platform();

  /// -1 means the platform's default.
  static int TargetFrameRate();
  static void SetTargetFrameRate(int framesPerSecond);
  static bool RunInBackground();
  static void SetRunInBackground(bool run);

  /// Opens an address with the system (browser or store); the host decides what that means
  /// (HostEmulation::SetOpenUrlHandler).
  static void OpenURL(const std::string& url);
  static const std::vector<std::string>& OpenedUrls();

  /// Asks the host to end the application after the current frame.
  static void Quit();
  static bool QuitRequested();

  /// Writable folder of the app: preferences, package cache, logs.
  static const std::string& PersistentDataPath();
  /// Read-only folder shipped inside the app (the built-in package copy).
  static const std::string& StreamingAssetsPath();
};

enum class SystemLanguage {
  Chinese,
  ChineseSimplified,
  ChineseTraditional,
  English,
  Japanese,
  Korean,
  French,
  German,
  Spanish,
  Russian,
  Unknown
};

/// Figures of the device the application runs on.
class SystemInfo {
 public:
  static int SystemMemorySize();  // megabytes
  static int ProcessorCount();
  static int ProcessorFrequency();  // megahertz
  static SystemLanguage Language();
  static const std::string& DeviceModel();
};

/// A random integer in [minInclusive, maxExclusive); maxExclusive <= minInclusive gives minInclusive.
class Random {
 public:
  static int Range(int minInclusive, int maxExclusive);
  static void InitState(unsigned seed);
};

}  // namespace hotlaunch::engine

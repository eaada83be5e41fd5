#pragma once

#include <string>

namespace hotlaunch {

/// The two operations of the app's iOS native plug-in, for the game logic. Outside an iOS build
/// (HOTLAUNCH_IOS) both return the empty string and do nothing else.
class OrvaneIOSNative {
 public:
  /// The plug-in is linked into the application itself.
  static constexpr const char* DLL = "__Internal";

  static std::string GetDeviceInfo();
  static std::string GetPropertiesValue(const std::string& key);
};

}  // namespace hotlaunch

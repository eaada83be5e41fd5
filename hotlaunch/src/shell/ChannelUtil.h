#pragma once

#include <memory>
#include <optional>
#include <string>

#include <hotlaunch/platform/native/AppShell.h>

namespace hotlaunch {

/// The distribution channel id of the installed app, asked of the native app shell (on Android
/// the current activity's "getPropertiesValue") once per process after the first non-empty answer.
class ChannelUtil {
 public:
  /// The key under which the activity is asked for the channel id.
  static constexpr const char* CHANNEL_KEY = "OV_CHANNEL_ID";

  /// The channel id; may be empty or none. A none or empty id is not kept: every call asks again
  /// until a non-empty id was obtained.
  static std::optional<std::string> GetChannelId();

  /// Forgets the cached id and activity (for a host that replaces the app shell, and for tests).
  static void ResetCache();

 private:
  /// Asks the activity (looked up once it is known); on any failure logs "GetAndroidChannel
  /// failed: " with the error's description and returns the empty string.
  static std::optional<std::string> GetAndroidChannel();

  static inline std::optional<std::string> _cachedChannel;
  static inline std::shared_ptr<native::IAppShell> _activity;
};

}  // namespace hotlaunch

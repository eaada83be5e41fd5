#pragma once

#include <memory>
#include <string>

#include <hotlaunch/platform/json/OrderedStringMap.h>
#include <hotlaunch/platform/native/AppShell.h>

namespace hotlaunch {

/// Sends launch events, a name and a JSON text, to the native app shell (on Android the current
/// activity's "shushuReport"). Static members only.
class LaunchReporter {
 public:
  LaunchReporter() = delete;

  /// Report(eventName, ToEscapedJson(eventValueDic)).
  static void Report(const std::string& eventName, const json::OrderedStringMap& eventValueDic);
  /// Sends both strings, in this order, unchecked. Without an activity the event is dropped
  /// silently; an error of the activity lookup or of the call reaches the caller.
  static void Report(const std::string& eventName, const std::string& eventValue);

  /// The map as compact JSON: members in the map's order, no white space, every code unit outside
  /// printable ASCII escaped as \uXXXX (upper-case hex), null values as null.
  static std::string ToEscapedJson(const json::OrderedStringMap& dict);
  /// As above; a missing map gives the text null.
  static std::string ToEscapedJson(const json::OrderedStringMap* dict);

  /// Forgets the cached activity (for a host that replaces the app shell, and for tests).
  static void ResetCache() { _activity.reset(); }

 private:
  /// The cached activity, looked up again while it is none.
  static std::shared_ptr<native::IAppShell> GetActivity();

  static inline std::shared_ptr<native::IAppShell> _activity;
};

}  // namespace hotlaunch

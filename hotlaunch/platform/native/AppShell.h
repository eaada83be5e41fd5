#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace hotlaunch::native {

/// The native side of the app as the system talks to it: the current Android activity, or the
/// desktop shell of the host. Called on the main thread.
class IAppShell {
 public:
  virtual ~IAppShell() = default;
  /// The shell's value of a property ("OV_CHANNEL_ID"), or none when it has none. Throws when the
  /// shell cannot be asked (a Java method missing or throwing).
  virtual std::optional<std::string> GetProperty(const std::string& key) = 0;
  /// Hands a launch event (a name and its JSON text) to the shell. Throws when the shell fails.
  virtual void Report(const std::string& eventName, const std::string& eventValue) = 0;
};

/// Finds the shell's current handle; none when there is none (yet). May throw.
using ShellLookup = std::function<std::shared_ptr<IAppShell>()>;

/// Which native side is active. The host (or a test) chooses it; without a choice there is no
/// native side, and every lookup yields none.
class AppShell {
 public:
  static void SetLookup(ShellLookup lookup);
  /// A lookup that always yields the same shell.
  static void Use(std::shared_ptr<IAppShell> shell);
  /// No native side.
  static void Clear();

  /// The usual choice of a host: on Android with a Java VM attached (AndroidBridge::SetJavaVM),
  /// the current activity through JNI; everywhere else the desktop shell of the project (its
  /// app.json properties, events into <sandbox>/launch-events.log and to trace). Throws
  /// std::runtime_error for a malformed app.json.
  static void UseDefault(const std::filesystem::path& appJson, const std::filesystem::path& sandbox,
                         std::function<void(const std::string& line)> trace);

  /// Runs the active lookup: the current handle, or none. Errors of the lookup reach the caller.
  static std::shared_ptr<IAppShell> LookUp();
};

}  // namespace hotlaunch::native

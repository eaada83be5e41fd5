#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <hotlaunch/platform/native/AppShell.h>

namespace hotlaunch::native {

/// The app shell of desktop builds. Properties come from the project's app.json
/// ("properties": {"OV_CHANNEL_ID": "…"}); every reported event is appended to
/// <sandbox>/launch-events.log as one line "eventName<TAB>eventValue", flushed at once, and handed
/// to the host's trace as "event<TAB>eventName<TAB>eventValue".
class DesktopShell final : public IAppShell {
 public:
  using TraceListener = std::function<void(const std::string& line)>;

  static constexpr const char* EVENT_LOG_NAME = "launch-events.log";

  DesktopShell(std::map<std::string, std::string, std::less<>> properties, std::filesystem::path sandbox,
               TraceListener trace = nullptr);
  ~DesktopShell() override;
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  /// A shell for a project: the "properties" object of app.json (a missing file or key means no
  /// properties). Throws std::runtime_error for an app.json that is not JSON, or whose properties
  /// are not an object of strings.
  static std::shared_ptr<DesktopShell> ForProject(const std::filesystem::path& appJson, std::filesystem::path sandbox,
                                                  TraceListener trace = nullptr);

  std::optional<std::string> GetProperty(const std::string& key) override;
  /// Throws std::invalid_argument for a name with a tab or a line break, or a value with a line
  /// break (the line would not read back), and std::runtime_error when the log cannot be written.
  void Report(const std::string& eventName, const std::string& eventValue) override;

  std::filesystem::path EventLogPath() const { return sandbox_ / EVENT_LOG_NAME; }

 private:
  std::map<std::string, std::string, std::less<>> properties_;
  std::filesystem::path sandbox_;
  TraceListener trace_;
  std::FILE* log_ = nullptr;
};

}  // namespace hotlaunch::native

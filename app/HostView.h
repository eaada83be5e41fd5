#pragma once

#include <memory>
#include <string_view>

#include <hotlaunch/platform/base/Result.h>

namespace hotlaunch::host {

struct HostOptions;

/// How the host shows the running scene to a person or a script: it looks at the scene after
/// every frame, prints what changed, and presses message-box buttons when told to.
class HostView {
 public:
  virtual ~HostView() = default;
  /// Called before every frame.
  virtual void BeforeFrame() {}
  /// Called after every frame.
  virtual void AfterFrame() = 0;
  /// A line of the trace from outside the scene (a launch event, an opened address).
  virtual void Trace(std::string_view line) = 0;
  /// A line of the engine's log (the terminal shows the game's log once the launch screens are gone).
  virtual void Log(std::string_view level, std::string_view text) {
    (void)level;
    (void)text;
  }
  /// Called once before the host exits.
  virtual void Close() {}
};

/// The view the options ask for: the window, the terminal rendering, or the plain trace when
/// headless or when standard output is not a terminal; timed when asked for frame times. The
/// failure says why when the asked-for view cannot be made.
[[nodiscard]] base::Result<std::unique_ptr<HostView>> MakeHostView(const HostOptions& options);

/// The scene drawn in a desktop window (and screenshots); a failure when no window can be opened.
[[nodiscard]] base::Result<std::unique_ptr<HostView>> MakeWindowView(const HostOptions& options);

/// Wraps view and writes the main-thread time of every frame to options.frameTimes at the end.
std::unique_ptr<HostView> MakeFrameTimingView(const HostOptions& options, std::unique_ptr<HostView> view);

}  // namespace hotlaunch::host

#include "app/HostView.h"

#include <unistd.h>

#include "app/Host.h"
#include "app/SceneWatch.h"

namespace hotlaunch::host {

namespace {

base::Result<std::unique_ptr<HostView>> MakeUntimedView(const HostOptions& options) {
  if (options.window) return MakeWindowView(options);
  // Scripts, CI and pipes get the plain trace; a person at a terminal gets the picture.
  if (options.headless || ::isatty(STDOUT_FILENO) == 0) return MakeTraceView(options);
  return MakeTerminalView(options);
}

}  // namespace

base::Result<std::unique_ptr<HostView>> MakeHostView(const HostOptions& options) {
  base::Result<std::unique_ptr<HostView>> view = MakeUntimedView(options);
  if (view && options.frameTimes) return MakeFrameTimingView(options, std::move(*view));
  return view;
}

}  // namespace hotlaunch::host

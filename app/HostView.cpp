#include "app/HostView.h"

#include <unistd.h>

#include "app/Host.h"
#include "app/SceneWatch.h"

namespace hotlaunch::host {

std::unique_ptr<HostView> MakeHostView(const HostOptions& options) {
  // Scripts, CI and pipes get the plain trace; a person at a terminal gets the picture.
  if (options.headless || ::isatty(STDOUT_FILENO) == 0) return MakeTraceView(options);
  return MakeTerminalView(options);
}

}  // namespace hotlaunch::host

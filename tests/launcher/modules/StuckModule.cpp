// A game-logic module whose entry never comes back to the frame loop: it blocks the main thread
// in a system call that signals do not end (a read of a pipe that nobody writes, started again
// after each interruption), as a read of a planted FIFO would.
#include <unistd.h>
#include <cerrno>

#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/hotload/ModuleRegistry.h>
#include <hotlaunch/platform/tasks/Scheduler.h>

using namespace hotlaunch;

namespace {

tasks::Task<> EnterGame() {
  engine::Log::Info("stuck module: blocking the main thread");
  int ends[2];
  if (::pipe(ends) == 0) {
    char byte = 0;
    while (::read(ends[0], &byte, 1) < 0 && errno == EINTR) {
    }
  }
  co_return;
}

}  // namespace

HOTLOAD_MODULE(registry) { registry.DeclareType("GameEntry").StaticMethod("EnterGame", &EnterGame); }

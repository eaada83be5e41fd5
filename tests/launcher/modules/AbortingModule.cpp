// A game-logic module whose entry ends the process at once, as a native crash in the game logic
// would: the launcher never hears of it, only the next launch does.
#include <cstdlib>

#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/hotload/ModuleRegistry.h>
#include <hotlaunch/platform/tasks/Scheduler.h>

using namespace hotlaunch;

namespace {

tasks::Task<> EnterGame() {
  engine::Log::Info("aborting module: entered");
  std::abort();
  co_return;
}

}  // namespace

HOTLOAD_MODULE(registry) { registry.DeclareType("GameEntry").StaticMethod("EnterGame", &EnterGame); }

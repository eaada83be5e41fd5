// A game-logic module whose entry ends the process at once, as a native crash in the game logic
// would: the launcher never hears of it, only the next launch does.
#include <cstdlib>

#include "platform/engine/Log.h"
#include "platform/hotload/ModuleRegistry.h"
#include "platform/tasks/Scheduler.h"

namespace {

tasks::Task<> EnterGame() {
  engine::Log::Info("aborting module: entered");
  std::abort();
  co_return;
}

}  // namespace

HOTLOAD_MODULE(registry) { registry.DeclareType("GameEntry").StaticMethod("EnterGame", &EnterGame); }

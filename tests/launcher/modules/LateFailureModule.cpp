// A game-logic module whose entry returns at once, leaving behind a task of its own that fails a
// second later, unhandled, while the game is supposedly running.
#include <stdexcept>

#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/hotload/ModuleRegistry.h>
#include <hotlaunch/platform/tasks/Scheduler.h>

using namespace hotlaunch;

namespace {

tasks::Task<> FailLater() {
  co_await tasks::Delay(1.0);
  throw std::runtime_error("late failure module: the game fell over");
}

tasks::Task<> EnterGame() {
  engine::Log::Info("late failure module: entered");
  FailLater().Forget();
  co_return;
}

}  // namespace

HOTLOAD_MODULE(registry) { registry.DeclareType("GameEntry").StaticMethod("EnterGame", &EnterGame); }

// A module whose entry throws when it is called, and whose second entry fails after a frame.
#include <stdexcept>

#include <hotlaunch/platform/hotload/ModuleRegistry.h>
#include <hotlaunch/platform/tasks/Scheduler.h>

using namespace hotlaunch;

namespace {

tasks::Task<> EnterGame() { throw std::runtime_error("the game logic refused to start"); }

tasks::Task<> FailLater() {
  co_await tasks::NextFrame();
  throw std::runtime_error("the game logic failed while running");
}

}  // namespace

HOTLOAD_MODULE(registry) {
  registry.DeclareType("GameEntry")
      .StaticMethod("EnterGame", &EnterGame)
      .StaticMethod("FailLater", &FailLater)
      .StaticMethod("ThrowInt", []() -> int { throw 7; });
}

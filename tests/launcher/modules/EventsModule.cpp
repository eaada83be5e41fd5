// A game-logic module for the host's end-to-end tests of the application events: on entry it
// listens to the launcher's pause and quit events and logs every call, and its entry task keeps
// the game running until the application quits.
#include <stdexcept>

#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/hotload/ModuleRegistry.h>
#include <hotlaunch/platform/tasks/Scheduler.h>
#include <hotlaunch/src/launcher/Launcher.h>

using namespace hotlaunch;

namespace {

tasks::Task<> EnterGame() {
  auto launcher = hotlaunch::Launcher::Instance();
  if (!launcher) throw std::runtime_error("events module: no launcher");
  launcher->OnApplactionPause.AddListener([](bool paused) {
    engine::Log::Info(paused ? "events module: OnApplactionPause(true)" : "events module: OnApplactionPause(false)");
  });
  launcher->OnApplactionQuit.AddListener([] { engine::Log::Info("events module: OnApplactionQuit"); });
  engine::Log::Info("events module: entered");
  co_await tasks::WaitUntil([] { return false; });
}

}  // namespace

HOTLOAD_MODULE(registry) { registry.DeclareType("GameEntry").StaticMethod("EnterGame", &EnterGame); }

// A game-logic module whose entry is "GameApp"."EnterGame", the entry a patch operation's
// DownloadCompleteProcess calls: its task waits one frame and logs its start and end.
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/hotload/ModuleRegistry.h>
#include <hotlaunch/platform/tasks/Scheduler.h>

using namespace hotlaunch;

namespace {

tasks::Task<> EnterGame() {
  engine::Log::Info("game app module: entered");
  co_await tasks::NextFrame();
  engine::Log::Info("game app module: finished");
}

}  // namespace

HOTLOAD_MODULE(registry) { registry.DeclareType("GameApp").StaticMethod("EnterGame", &EnterGame); }

// A game-logic module that reports itself healthy once its first frame has run, then plays half a
// second more and leaves its entry.
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/hotload/ModuleRegistry.h>
#include <hotlaunch/platform/tasks/Scheduler.h>
#include <hotlaunch/src/launcher/Launcher.h>

using namespace hotlaunch;

namespace {

tasks::Task<> EnterGame() {
  engine::Log::Info("healthy module: entered");
  co_await tasks::NextFrame();
  if (auto launcher = hotlaunch::Launcher::Instance()) launcher->ReportHealthy();
  engine::Log::Info("healthy module: reported healthy");
  co_await tasks::Delay(0.5);
  engine::Log::Info("healthy module: finished");
}

}  // namespace

HOTLOAD_MODULE(registry) { registry.DeclareType("GameEntry").StaticMethod("EnterGame", &EnterGame); }

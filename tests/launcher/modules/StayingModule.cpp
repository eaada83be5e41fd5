// A game-logic module whose entry task is the whole session: it reports itself healthy once its
// first frame has run and plays on until the application quits.
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/hotload/ModuleRegistry.h>
#include <hotlaunch/platform/tasks/Scheduler.h>
#include <hotlaunch/src/launcher/Launcher.h>

using namespace hotlaunch;

namespace {

tasks::Task<> EnterGame() {
  engine::Log::Info("staying module: entered");
  co_await tasks::NextFrame();
  if (auto launcher = hotlaunch::Launcher::Instance()) launcher->ReportHealthy();
  engine::Log::Info("staying module: reported healthy");
  co_await tasks::WaitUntil([] { return false; });
}

}  // namespace

HOTLOAD_MODULE(registry) { registry.DeclareType("GameEntry").StaticMethod("EnterGame", &EnterGame); }

// The smallest game logic: greets, waits a frame, reports itself healthy and leaves its entry.
#include <nlohmann/json.hpp>

#include <hotlaunch/platform/hotload/ModuleRegistry.h>
#include <hotlaunch/platform/tasks/Scheduler.h>
#include <hotlaunch/src/core/LogUtil.h>
#include <hotlaunch/src/launcher/Launcher.h>

using json = nlohmann::json;

namespace {

hotlaunch::tasks::Task<> EnterGame() {
  const json greeting = {{"game", "consumer"}, {"entered", true}};
  hotlaunch::LogUtil::Log("consumer game: " + greeting.dump());
  co_await hotlaunch::tasks::NextFrame();
  if (auto launcher = hotlaunch::Launcher::Instance()) launcher->ReportHealthy();
  hotlaunch::LogUtil::Log("consumer game: reported healthy");
}

}  // namespace

HOTLOAD_MODULE(registry) { registry.DeclareType("GameEntry").StaticMethod("EnterGame", &EnterGame); }

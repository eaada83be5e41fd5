// The smallest game logic: greets, waits a frame, reports itself healthy and leaves its entry.
#include <nlohmann/json.hpp>

#include <hotlaunch/core/LogUtil.h>
#include <hotlaunch/hotload/ModuleRegistry.h>
#include <hotlaunch/launcher/Launcher.h>
#include <hotlaunch/tasks/Scheduler.h>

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

// A module whose entry task is already complete when it is returned.
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/hotload/ModuleRegistry.h>

using namespace hotlaunch;

namespace {

tasks::Task<> EnterGame() {
  engine::Log::Info("completed module: entered");
  return tasks::CompletedTask();
}

}  // namespace

HOTLOAD_MODULE(registry) { registry.DeclareType("GameEntry").StaticMethod("EnterGame", &EnterGame); }

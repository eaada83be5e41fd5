// A module whose entry task is already complete when it is returned.
#include "platform/engine/Log.h"
#include "platform/hotload/ModuleRegistry.h"

namespace {

tasks::Task<> EnterGame() {
  engine::Log::Info("completed module: entered");
  return tasks::CompletedTask();
}

}  // namespace

HOTLOAD_MODULE(registry) { registry.DeclareType("GameEntry").StaticMethod("EnterGame", &EnterGame); }

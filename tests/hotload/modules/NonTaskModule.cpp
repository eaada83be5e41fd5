// A module whose entry points return things that are not awaitable tasks.
#include <string>

#include <hotlaunch/platform/hotload/ModuleRegistry.h>

using namespace hotlaunch;

HOTLOAD_MODULE(registry) {
  registry.DeclareType("GameEntry")
      .StaticMethod("EnterGame", [] { return 7; })
      .StaticMethod("ReturnsNothing", [] {})
      .StaticMethod("ReturnsText", [] { return std::string("not a task"); })
      .StaticMethod("ReturnsEmptyTask", [] { return tasks::Task<>(); });
}

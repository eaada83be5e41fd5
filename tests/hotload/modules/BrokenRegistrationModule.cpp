// A module whose registration fails: it declares the same type twice.
#include <hotlaunch/platform/hotload/ModuleRegistry.h>

using namespace hotlaunch;

HOTLOAD_MODULE(registry) {
  registry.DeclareType("GameEntry").StaticMethod("EnterGame", [] { return tasks::CompletedTask(); });
  registry.DeclareType("GameEntry");
}

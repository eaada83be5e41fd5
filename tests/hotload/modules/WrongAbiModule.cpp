// A module built for another version of the module interface.
#include <hotlaunch/platform/hotload/ModuleRegistry.h>

using namespace hotlaunch;

extern "C" __attribute__((visibility("default"))) const int hotlaunch_module_abi = hotload::MODULE_ABI_VERSION + 1;
extern "C" __attribute__((visibility("default"))) void hotlaunch_register_module(hotload::ModuleRegistry& registry) {
  registry.DeclareType("GameEntry").StaticMethod("EnterGame", [] { return tasks::CompletedTask(); });
}

// A module that declares an entry method, but on a type other than "GameEntry".
#include <hotlaunch/platform/hotload/ModuleRegistry.h>

using namespace hotlaunch;

HOTLOAD_MODULE(registry) {
  registry.DeclareType("GameApp").StaticMethod("EnterGame", [] { return tasks::CompletedTask(); });
  registry.DeclareType("Game.GameEntry").StaticMethod("EnterGame", [] { return tasks::CompletedTask(); });
}

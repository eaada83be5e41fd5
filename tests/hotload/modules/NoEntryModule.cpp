// A module that declares an entry method, but on a type other than "GameEntry".
#include "platform/hotload/ModuleRegistry.h"

HOTLOAD_MODULE(registry) {
  registry.DeclareType("GameApp").StaticMethod("EnterGame", [] { return tasks::CompletedTask(); });
  registry.DeclareType("Game.GameEntry").StaticMethod("EnterGame", [] { return tasks::CompletedTask(); });
}

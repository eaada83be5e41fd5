// A module whose registration fails: it declares the same type twice.
#include "platform/hotload/ModuleRegistry.h"

HOTLOAD_MODULE(registry) {
  registry.DeclareType("GameEntry").StaticMethod("EnterGame", [] { return tasks::CompletedTask(); });
  registry.DeclareType("GameEntry");
}

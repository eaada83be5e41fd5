#include <hotlaunch/src/core/SingletonDriver.h>

#include <hotlaunch/platform/engine/ComponentRegistry.h>
#include <hotlaunch/src/core/Singleton.h>

namespace hotlaunch {

void SingletonDriver::AddRoutineMethod(std::string methodName, RoutineMethod method) {
  routineMethods.insert_or_assign(std::move(methodName), std::move(method));
}

engine::Routine SingletonDriver::CreateRoutine(std::string_view methodName) {
  auto it = routineMethods.find(methodName);
  if (it == routineMethods.end() || !it->second) return {};
  return it->second();
}

void SingletonDriver::Update() { Singleton::Update(); }

}  // namespace hotlaunch

using hotlaunch::SingletonDriver;
HOTLAUNCH_REGISTER_COMPONENT(SingletonDriver)

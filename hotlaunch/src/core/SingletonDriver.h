#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <hotlaunch/platform/engine/Component.h>
#include <hotlaunch/platform/engine/Coroutine.h>

namespace hotlaunch {

/// The component of the "[Singleton]" object: ticks the registry every frame and carries the
/// routines started through Singleton::StartCoroutine.
class SingletonDriver : public engine::Component, public engine::IRoutineMethods {
 public:
  using RoutineMethod = std::function<engine::Routine()>;

  /// Offers a routine under a method name, for Singleton::StartCoroutine(methodName); a second
  /// method of the same name replaces the first.
  void AddRoutineMethod(std::string methodName, RoutineMethod method);
  engine::Routine CreateRoutine(std::string_view methodName) override;

 protected:
  void Update() override;

 private:
  std::map<std::string, RoutineMethod, std::less<>> routineMethods;
};

}  // namespace hotlaunch

#pragma once

#include <memory>

#include <hotlaunch/platform/engine/Component.h>
#include <hotlaunch/src/screen/SafeAreaService.h>

namespace hotlaunch {

/// Creates a safe-area service when created, publishes it as Service (replacing any earlier one)
/// and ticks it every frame. The published service outlives its driver: after the driver is
/// destroyed it stays readable with its last values, untouched, until a newer driver replaces it
/// or the engine world ends.
class SafeAreaDriver : public engine::Component {
 public:
  SafeAreaDriver() = default;
  /// A clone makes a service of its own when it is created.
  SafeAreaDriver(const SafeAreaDriver& other) : Component(other) {}

  /// The published service, or null before the first driver.
  static std::shared_ptr<ISafeAreaService> Service();

  /// The service this driver created and ticks.
  const std::shared_ptr<SafeAreaService>& OwnService() const { return service; }

 protected:
  void Awake() override;
  void Update() override;

 private:
  std::shared_ptr<SafeAreaService> service;
};

}  // namespace hotlaunch

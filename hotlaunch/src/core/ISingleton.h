#pragma once

namespace hotlaunch {

/// A long-lived service of the game logic, created, ticked and destroyed by the Singleton registry.
class ISingleton {
 public:
  virtual ~ISingleton() = default;

  /// Called once when the service is created, before it is registered.
  virtual void Initialize() = 0;
  /// Called once per frame while the service is registered and the registry's driver exists, with
  /// the frame's scaled delta time in seconds.
  virtual void Update(float deltaTime) = 0;
  /// Called once when the service is destroyed through the registry.
  virtual void OnDestroy() = 0;
};

}  // namespace hotlaunch

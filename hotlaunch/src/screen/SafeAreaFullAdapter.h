#pragma once

#include <memory>

#include <hotlaunch/platform/engine/Component.h>
#include <hotlaunch/platform/engine/Transform.h>
#include <hotlaunch/src/screen/ISafeAreaService.h>

namespace hotlaunch {

/// Stretches its own UI rectangle over exactly the safe area (anchors as fractions of the
/// screen, zero offsets) when created, and again on every change of the published safe-area
/// service. Create a SafeAreaDriver first: an adapter created while no service is published logs
/// a warning and leaves its rectangle as it is.
class SafeAreaFullAdapter : public engine::Component {
 public:
  SafeAreaFullAdapter() = default;
  /// A clone subscribes on its own when it is created.
  SafeAreaFullAdapter(const SafeAreaFullAdapter& other) : Component(other) {}

  /// Fits the rectangle to the published service's safe area.
  void Apply();

 protected:
  void Awake() override;
  void OnDestroy() override;

 private:
  engine::Ref<engine::RectTransform> rt;
  /// The service subscribed to at creation; unsubscribed from at destruction even when a newer
  /// driver has replaced it, so that it never calls a destroyed adapter.
  std::weak_ptr<ISafeAreaService> subscribed;
};

}  // namespace hotlaunch

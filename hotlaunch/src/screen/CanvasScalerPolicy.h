#pragma once

#include <cstdint>

#include <hotlaunch/platform/engine/Component.h>

namespace hotlaunch {

/// How a canvas follows the screen: the match value between the reference width and height.
enum class ECanvasPolicy : std::int32_t {
  /// Match 0.55: weighted on a logarithmic scale slightly towards the height.
  Balanced = 0,
  MatchWidth = 1,
  MatchHeight = 2,
};

/// Sets the canvas scaler of its own object to scale with the screen from the 1080 × 2340
/// portrait reference, matching width or height by policy. It applies itself once when created;
/// call Apply again after changing policy.
class CanvasScalerPolicy : public engine::Component {
 public:
  static constexpr float REFERENCE_WIDTH = 1080;
  static constexpr float REFERENCE_HEIGHT = 2340;
  /// Match value of Balanced, and of any policy value outside the enumeration.
  static constexpr float BALANCED_MATCH = 0.55f;

  /// Set in the editor (template field "policy"); Balanced when not set.
  ECanvasPolicy policy = ECanvasPolicy::Balanced;

  /// Configures the canvas scaler on the same object; without one it logs a warning.
  void Apply();
  /// The match value a policy applies.
  static float MatchOf(ECanvasPolicy policy);

  void ReadFields(const nlohmann::json& fields) override;

 protected:
  void Awake() override;
};

}  // namespace hotlaunch

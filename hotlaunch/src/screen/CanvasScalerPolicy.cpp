/*
 * Turns a policy into a match value and writes it, with the fixed reference resolution, to the
 * scaler on the same object. ReadFields only stores the policy, so it takes effect through Awake
 * or a later Apply.
 */
#include <hotlaunch/src/screen/CanvasScalerPolicy.h>

#include <nlohmann/json.hpp>

#include <hotlaunch/platform/engine/CanvasScaler.h>
#include <hotlaunch/platform/engine/ComponentRegistry.h>
#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/JsonFields.h>
#include <hotlaunch/platform/engine/Log.h>

namespace hotlaunch {

float CanvasScalerPolicy::MatchOf(ECanvasPolicy policy) {
  switch (policy) {
    case ECanvasPolicy::MatchWidth:
      return 0.0f;
    case ECanvasPolicy::MatchHeight:
      return 1.0f;
    case ECanvasPolicy::Balanced:
      break;
  }
  // ReadFields casts whatever number it holds, so a policy of 7 matches no case and also ends
  // here, giving 0.55.
  return BALANCED_MATCH;
}

void CanvasScalerPolicy::Apply() {
  auto scaler = GetComponent<engine::CanvasScaler>();
  if (!scaler) {
    engine::Log::Warning("CanvasScalerPolicy on \"" + gameObject().Name() + "\": no CanvasScaler on the object");
    return;
  }
  scaler->SetUiScaleMode(engine::CanvasScaler::ScaleMode::ScaleWithScreenSize);
  scaler->SetReferenceResolution({REFERENCE_WIDTH, REFERENCE_HEIGHT});
  scaler->SetMatchMode(engine::CanvasScaler::ScreenMatchMode::MatchWidthOrHeight);
  scaler->SetMatchWidthOrHeight(MatchOf(policy));
}

void CanvasScalerPolicy::Awake() { Apply(); }

void CanvasScalerPolicy::ReadFields(const nlohmann::json& fields) {
  // Starts from the current policy, so a template without the field keeps Balanced.
  std::int32_t value = static_cast<std::int32_t>(policy);
  engine::json_fields::Read(fields, "policy", value);
  policy = static_cast<ECanvasPolicy>(value);
}

}  // namespace hotlaunch

using hotlaunch::CanvasScalerPolicy;
HOTLAUNCH_REGISTER_COMPONENT(CanvasScalerPolicy)

/*
 * Fills UI and rendering components from JSON, registers them by type, and holds the calculations
 * that go beyond plain storage. CanvasScaler and Camera ask Screen for its size at each
 * calculation, so their results follow a resolution change without being notified.
 */
#include <hotlaunch/platform/engine/Ui.h>

#include <cmath>

#include <hotlaunch/platform/engine/CanvasScaler.h>
#include <hotlaunch/platform/engine/ComponentRegistry.h>
#include <hotlaunch/platform/engine/JsonFields.h>
#include <hotlaunch/platform/engine/Rendering.h>
#include <hotlaunch/platform/engine/Screen.h>

namespace hotlaunch::engine {

// Needs minValue_ to be no greater than maxValue_, as std::clamp requires.
void Slider::SetValue(float value) { value_ = std::clamp(value, minValue_, maxValue_); }

void Slider::ReadFields(const nlohmann::json& fields) {
  json_fields::Read(fields, "minValue", minValue_);
  json_fields::Read(fields, "maxValue", maxValue_);
  // The limits are read first so that the value is clamped to the new range: 12 in a range of 0 to
  // 10 is stored as 10.
  float value = value_;
  json_fields::Read(fields, "value", value);
  SetValue(value);
}

void Text::ReadFields(const nlohmann::json& fields) { json_fields::Read(fields, "text", text_); }

void CanvasGroup::ReadFields(const nlohmann::json& fields) { json_fields::Read(fields, "alpha", alpha_); }

void Graphic::ReadFields(const nlohmann::json& fields) { json_fields::Read(fields, "color", color_); }

void InputField::EndEdit(std::string text) {
  // Stored before the event fires, so a listener that reads the field sees the new text.
  text_ = std::move(text);
  onEndEdit_.Invoke(text_);
}

void InputField::ReadFields(const nlohmann::json& fields) { json_fields::Read(fields, "text", text_); }

float CanvasScaler::ScaleFactor() const {
  switch (scaleMode_) {
    case ScaleMode::ConstantPixelSize:
    case ScaleMode::ConstantPhysicalSize:
      return scaleFactor_;
    case ScaleMode::ScaleWithScreenSize:
      break;
  }
  const float width = static_cast<float>(Screen::Width());
  const float height = static_cast<float>(Screen::Height());
  switch (matchMode_) {
    case ScreenMatchMode::MatchWidthOrHeight: {
      // Blends the ratios as logarithms so that doubling one axis and halving the other cancel
      // out: at match 0.5, logs 1 and -1 give factor 1, where a plain average of 2 and 0.5 would
      // give 1.25. Match 0 uses width alone, 1 height alone.
      const float logWidth = std::log2(width / referenceResolution_.x);
      const float logHeight = std::log2(height / referenceResolution_.y);
      const float m = mathf::Clamp01(match_);
      return std::pow(2.0f, (1 - m) * logWidth + m * logHeight);
    }
    case ScreenMatchMode::Expand:
      // The smaller ratio keeps the canvas at least as large as the reference on both axes: ratios
      // 2 and 1 give 1, while Shrink gives 2.
      return std::min(width / referenceResolution_.x, height / referenceResolution_.y);
    case ScreenMatchMode::Shrink:
      return std::max(width / referenceResolution_.x, height / referenceResolution_.y);
  }
  return 1;
}

void CanvasScaler::ReadFields(const nlohmann::json& fields) {
  if (fields.contains("scaleMode")) scaleMode_ = static_cast<ScaleMode>(fields["scaleMode"].get<int>());
  json_fields::Read(fields, "referenceResolution", referenceResolution_);
  if (fields.contains("matchMode")) matchMode_ = static_cast<ScreenMatchMode>(fields["matchMode"].get<int>());
  json_fields::Read(fields, "match", match_);
  json_fields::Read(fields, "scaleFactor", scaleFactor_);
}

float Camera::Aspect() const {
  // A positive aspect_ overrides the computed one. Otherwise a full-width, half-height viewport on
  // 1080 by 2340 gives 1080 / 1170, about 0.92; a height of zero yields 1.
  if (aspect_ > 0) return aspect_;
  const float width = viewport_.width * static_cast<float>(Screen::Width());
  const float height = viewport_.height * static_cast<float>(Screen::Height());
  return height > 0 ? width / height : 1.0f;
}

void Camera::ReadFields(const nlohmann::json& fields) {
  json_fields::Read(fields, "backgroundColor", background_);
  json_fields::Read(fields, "viewport", viewport_);
  json_fields::Read(fields, "aspect", aspect_);
}

Vector2 Material::GetTextureOffset(const std::string& property) const {
  auto it = textures_.find(property);
  return it == textures_.end() ? Vector2{0, 0} : it->second.offset;
}

// An unknown property reports scale 1, as GetTextureOffset reports offset 0, and the lookup adds
// no entry.
Vector2 Material::GetTextureScale(const std::string& property) const {
  auto it = textures_.find(property);
  return it == textures_.end() ? Vector2{1, 1} : it->second.scale;
}

// Copies shared_ on the first call, even if the caller only reads. From then on the two are
// separate, and later changes to shared_ do not show in the returned material.
engine::Material& Renderer::Material() {
  if (!ownMaterial_) {
    own_ = shared_;
    ownMaterial_ = true;
  }
  return own_;
}

void Renderer::ReadFields(const nlohmann::json& fields) {
  if (auto it = fields.find("textures"); it != fields.end()) {
    for (auto& [property, placement] : it->items()) {
      // Declared inside the loop so that one property's placement cannot carry over to the next.
      Vector2 offset{0, 0}, scale{1, 1};
      json_fields::Read(placement, "offset", offset);
      json_fields::Read(placement, "scale", scale);
      shared_.SetTextureOffset(property, offset);
      shared_.SetTextureScale(property, scale);
    }
  }
}

void PolygonCollider2D::ReadFields(const nlohmann::json& fields) {
  json_fields::Read(fields, "isTrigger", isTrigger_);
  if (auto it = fields.find("points"); it != fields.end()) {
    // The JSON list replaces the old points. A point with fewer than two entries makes at() throw,
    // and the points read before it remain.
    points_.clear();
    for (const auto& point : *it) points_.push_back({point.at(0).get<float>(), point.at(1).get<float>()});
  }
}

}  // namespace hotlaunch::engine

using hotlaunch::engine::Button;
using hotlaunch::engine::Camera;
using hotlaunch::engine::CanvasGroup;
using hotlaunch::engine::CanvasScaler;
using hotlaunch::engine::Graphic;
using hotlaunch::engine::InputField;
using hotlaunch::engine::PolygonCollider2D;
using hotlaunch::engine::Renderer;
using hotlaunch::engine::Slider;
using hotlaunch::engine::Text;
HOTLAUNCH_REGISTER_COMPONENT(Slider)
HOTLAUNCH_REGISTER_COMPONENT(Text)
HOTLAUNCH_REGISTER_COMPONENT(Button)
HOTLAUNCH_REGISTER_COMPONENT(CanvasGroup)
HOTLAUNCH_REGISTER_COMPONENT(Graphic)
HOTLAUNCH_REGISTER_COMPONENT(InputField)
HOTLAUNCH_REGISTER_COMPONENT(CanvasScaler)
HOTLAUNCH_REGISTER_COMPONENT(Camera)
HOTLAUNCH_REGISTER_COMPONENT(Renderer)
HOTLAUNCH_REGISTER_COMPONENT(PolygonCollider2D)

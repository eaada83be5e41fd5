#pragma once

#include <hotlaunch/platform/engine/Component.h>
#include <hotlaunch/platform/engine/Math.h>

namespace hotlaunch::engine {

/// Scales a UI canvas to the screen.
class CanvasScaler : public Component {
 public:
  enum class ScaleMode { ConstantPixelSize, ScaleWithScreenSize, ConstantPhysicalSize };
  enum class ScreenMatchMode { MatchWidthOrHeight, Expand, Shrink };

  ScaleMode UiScaleMode() const { return scaleMode_; }
  void SetUiScaleMode(ScaleMode mode) { scaleMode_ = mode; }
  Vector2 ReferenceResolution() const { return referenceResolution_; }
  void SetReferenceResolution(Vector2 resolution) { referenceResolution_ = resolution; }
  ScreenMatchMode MatchMode() const { return matchMode_; }
  void SetMatchMode(ScreenMatchMode mode) { matchMode_ = mode; }
  float MatchWidthOrHeight() const { return match_; }
  void SetMatchWidthOrHeight(float match) { match_ = match; }
  float ConstantScaleFactor() const { return scaleFactor_; }
  void SetConstantScaleFactor(float factor) { scaleFactor_ = factor; }

  /// The scale factor these settings give on the current screen. Matching width or height
  /// interpolates on a logarithmic scale: 2^((1 − m)·log2(W/Wref) + m·log2(H/Href)).
  float ScaleFactor() const;

  void ReadFields(const nlohmann::json& fields) override;

 private:
  ScaleMode scaleMode_ = ScaleMode::ConstantPixelSize;
  Vector2 referenceResolution_{800, 600};
  ScreenMatchMode matchMode_ = ScreenMatchMode::MatchWidthOrHeight;
  float match_ = 0;
  float scaleFactor_ = 1;
};

}  // namespace hotlaunch::engine

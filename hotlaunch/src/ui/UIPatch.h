#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <hotlaunch/platform/engine/Component.h>
#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/Ui.h>
#include <hotlaunch/platform/tasks/Task.h>
#include <hotlaunch/src/ui/MessageBox.h>

namespace hotlaunch {

/// The patch window: one status line, a progress bar that glides toward a target that only
/// rises, download sizes, and pooled message boxes with a single OK. It sits on the root of a
/// clone of the template "UI/UIPatch", which must hold "Content/Adapter/Slider" (a slider),
/// "Content/Adapter/TxtTips" (a text label) and "Content/Adapter/MessageBox" (the box template
/// with direct children "TxtContent" and "BtnOK"). The window starts invisible; FadeIn shows it.
class UIPatch : public engine::Component {
 public:
  /// Smoothing time of the bar, in seconds of scaled time.
  static constexpr float SMOOTH_TIME = 0.15f;
  /// Bytes to binary megabytes: exactly 2^-20 as a 32-bit float.
  static constexpr float BYTES_2_MB = 9.536743e-7f;
  /// Bytes to binary kilobytes: exactly 2^-10.
  static constexpr float BYTES_2_KB = 0.0009765625f;

  UIPatch() = default;
  /// A clone finds its own children when it wakes; nothing of the original's run-time state is copied.
  UIPatch(const UIPatch& other) : Component(other) {}

  /// Ramps the window's opacity linearly from 0 to 1 over duration seconds of scaled time; the
  /// first step is taken at once. A duration of 0 or less shows the window at once.
  tasks::Task<> FadeIn(float duration);
  /// Shows the localised text of a status key; an unknown key shows an empty line.
  void OnPatchStatesChange(std::string_view key);
  /// Raises the bar's target to progress; a lower value changes nothing.
  void OnPatchProgress(float progress);
  /// Drives the bar to its end: target 1, then waits until the bar shows at least 0.98, sets it to
  /// exactly 1 and holds 0.2 s of scaled time.
  tasks::Task<> WaitProgressCompleted();
  /// Ramps the opacity linearly from its current value to 0, then destroys the window with
  /// everything in it.
  tasks::Task<> FadeOutAndDestroy(float duration);
  /// Replaces the status line with the localised "Download" word and "  (done/total)" sizes; the
  /// bar's target is left alone.
  void OnUpdateDownload(std::int64_t totalBytes, std::int64_t downloadBytes);
  /// A byte count as display text: "512B", "1.50KB", "20.00MB" (binary units, two decimals,
  /// computed in 32-bit floats and rounded correctly from the float's exact value).
  static std::string GetDisplaySize(std::int64_t bytes);
  /// Shows a message box whose OK calls ok (may be empty) and then hides the box. A free box is
  /// reused in list order; a new one is cloned only when every box is on screen.
  void ShowMessageBox(std::string content, std::function<void()> ok = nullptr);

  /// Read-only state, for whoever presents the scene (the host's views, tests).
  const std::string& StatusText() const;
  float TargetValue() const { return targetValue; }
  /// The bar's displayed value; 0 without a bar.
  float SliderValue() const;
  /// The window's opacity; 0 without an opacity component.
  float Alpha() const;
  /// Every box made so far, in the order they were made.
  const std::vector<std::unique_ptr<MessageBox>>& MessageBoxes() const { return msgBoxList; }
  /// The boxes on screen, bottom to top (drawing order); out is cleared and refilled, so a caller
  /// that keeps it allocates nothing once it is large enough.
  void GetShownBoxes(std::vector<const MessageBox*>& out) const;

 protected:
  /// Finds the bar, the status line and the box template; hides the window and the template.
  void Awake() override;
  /// Glides the bar toward its target; leaves it untouched once there.
  void Update() override;

 private:
  /// Owned boxes at stable addresses (their buttons call into them); the list only grows.
  std::vector<std::unique_ptr<MessageBox>> msgBoxList;
  engine::Ref<engine::GameObject> messageBoxObj;
  engine::Ref<engine::Slider> slider;
  engine::Ref<engine::Text> tips;
  engine::Ref<engine::CanvasGroup> canvasGroup;
  /// 32-bit on purpose: progress values are compared and smoothed in single precision.
  float targetValue = 0;
  float currentVelocity = 0;
};

}  // namespace hotlaunch

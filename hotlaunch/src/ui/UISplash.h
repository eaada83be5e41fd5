#pragma once

#include <hotlaunch/platform/engine/Component.h>
#include <hotlaunch/platform/engine/Ui.h>
#include <hotlaunch/platform/tasks/Task.h>

namespace hotlaunch {

/// The splash screen: fades its content in, holds it, and on request fades it out and destroys
/// itself. It sits on the root of a clone of the template "UI/UISplash", which must hold
/// "Content/Adapter"; only that subtree fades. The content starts invisible.
class UISplash : public engine::Component {
 public:
  UISplash() = default;
  /// A clone finds its own content when it wakes.
  UISplash(const UISplash& other) : Component(other) {}

  /// Fades in over 0.35 s, then holds for 1.5 s of scaled time; the splash stays fully visible.
  tasks::Task<> PlaySplash();
  /// Fades from 1 (whatever the opacity is) to 0 over duration seconds, then destroys the splash.
  tasks::Task<> FadeOutAndDestroy(float duration);

  /// The content's opacity, for whoever presents the scene; 0 without content.
  float Alpha() const { return _canvasGroup ? _canvasGroup->Alpha() : 0.0f; }
  /// The opacity component of "Content/Adapter", or none.
  engine::Ref<engine::CanvasGroup> ContentGroup() const { return _canvasGroup; }

 protected:
  /// Takes (or adds) the opacity of "Content/Adapter" and hides the content.
  void Awake() override;

 private:
  /// An opacity ramp from start to end eased with smooth-step (3t² − 2t³), in scaled time; the
  /// first step is taken at once, and the ramp ends exactly at end.
  tasks::Task<> Fade(float start, float end, float duration);

  engine::Ref<engine::CanvasGroup> _canvasGroup;
};

}  // namespace hotlaunch

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <hotlaunch/platform/engine/Component.h>
#include <hotlaunch/platform/tasks/Task.h>
#include <hotlaunch/src/ui/UIPatch.h>

namespace hotlaunch {

/// A driver for demo and test scenes: plays the launch screens from a list of steps given in the
/// scene, with no hot update behind them, so the screens can be watched and traced on their own.
///
/// {"type": "UIScreensDemo", "steps": [step, ...]}, each step an object with one of these keys:
///   "splash": true          clone "UI/UISplash" and "UI/UIPatch", show "Initialize", play the
///                           splash, then fade the splash out and the window in (0.5 s each)
///   "status": "Key"         show the localised text of a status key
///   "progress": 0.5         raise the bar's target
///   "download": [total, done]  show the download sizes
///   "messageBox": "text"    show a message box and wait for its OK
///   "wait": 0.5             wait seconds of scaled time
///   "complete": true        drive the bar to its end
///   "close": 0.3            fade the window out over seconds and destroy it
///   "quit": true            ask the application to quit
/// Steps run one after the other from the first frame on.
class UIScreensDemo : public engine::Component {
 public:
  struct Step {
    enum class Kind { Splash, Status, Progress, Download, MessageBox, Wait, Complete, Close, Quit };
    Kind kind = Kind::Wait;
    std::string text;
    double number = 0;
    std::int64_t totalBytes = 0;
    std::int64_t downloadBytes = 0;
  };

  UIScreensDemo() = default;
  UIScreensDemo(const UIScreensDemo& other) : Component(other), steps(other.steps) {}

  /// Reads "steps"; an unknown step throws std::runtime_error, a step of the wrong shape
  /// nlohmann::json::exception.
  void ReadFields(const nlohmann::json& fields) override;

  const std::vector<Step>& Steps() const { return steps; }
  /// The window the steps drive, once the splash step made it.
  engine::Ref<UIPatch> Window() const { return window; }

 protected:
  void Start() override;

 private:
  tasks::Task<> Run();

  std::vector<Step> steps;
  engine::Ref<UIPatch> window;
};

}  // namespace hotlaunch

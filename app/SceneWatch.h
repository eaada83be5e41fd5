#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <hotlaunch/platform/engine/Object.h>
#include "app/HostView.h"

namespace hotlaunch::engine {
class Button;
}

namespace hotlaunch {
class MessageBox;
class UIPatch;
class UISplash;
}  // namespace hotlaunch

namespace hotlaunch::host {

/// One message box on screen, as the views see it.
struct ShownBox {
  engine::ObjectId id;          // the box's clone
  std::uint64_t showCount = 0;  // tells a new showing of the same pooled box from the old one
  std::string text;

  bool SameShowing(const ShownBox& other) const { return id == other.id && showCount == other.showCount; }
};

/// What the launch screens show at the end of a frame. Vectors never shrink: only the first
/// count entries are in use, so refilling a state that was filled before allocates nothing.
struct ScreenState {
  bool splashExists = false;
  engine::ObjectId splashId;
  float splashAlpha = 0;
  std::size_t splashTextCount = 0;
  std::vector<std::string> splashTexts;

  bool windowExists = false;
  engine::ObjectId windowId;
  float windowAlpha = 0;
  std::string status;
  float target = 0;
  float slider = 0;
  std::size_t boxCount = 0;
  std::vector<ShownBox> boxes;  // drawing order: bottom to top

  bool SplashVisible() const { return splashExists && splashAlpha > 0; }
  bool WindowVisible() const { return windowExists && windowAlpha > 0; }
  /// The newest box, drawn on top, or null.
  const ShownBox* TopBox() const { return boxCount > 0 ? &boxes[boxCount - 1] : nullptr; }
  bool HasShowing(const ShownBox& box) const;
};

/// Finds the live splash screen and patch window of the running scene and reads them.
class SceneWatch {
 public:
  void Capture(ScreenState& state);
  /// Presses OK of the newest box on screen through its button; false when there is none.
  bool PressTopBox();
  /// Whether button is OK of the newest box on screen.
  bool IsTopBoxButton(const engine::Button* button);

 private:
  engine::Ref<hotlaunch::UIPatch> window_;
  engine::Ref<hotlaunch::UISplash> splash_;
  std::vector<const hotlaunch::MessageBox*> shown_;
};

/// What both views share: after every frame they read the scene, present what changed, and
/// press OK of the newest box when standard input asks for it (one line per press) or when
/// --auto-ok allows it (half a second of game time after the box appeared). A view that takes
/// commands reads the lines "pause", "resume", "focus", "blur" and "quit" as the application's
/// notifications instead (the OS sending the app to the background, and so on).
class ScreenView : public HostView {
 public:
  explicit ScreenView(const HostOptions& options);
  void AfterFrame() final;

 protected:
  /// Presses OK of the newest box after this frame, as a line of standard input would.
  void QueuePress() { ++pendingPresses_; }
  /// Shows what changed between the state after the last frame and the state now.
  virtual void Present(const ScreenState& before, const ScreenState& now) = 0;
  /// Called just before OK of box is pressed.
  virtual void OnPress(const ShownBox& box) = 0;
  /// Whether a press that comes while no box is shown waits for the next box (script input) or
  /// is dropped (a person's key press).
  virtual bool QueuesPresses() const = 0;
  /// Whether whole lines of standard input may be application notifications.
  virtual bool TakesCommands() const { return false; }

 private:
  /// Takes the lines that arrived on standard input, without waiting.
  void ReadInput();
  /// One line of standard input: a notification for a view that takes commands, else a press.
  void TakeLine();

  SceneWatch watch_;
  ScreenState before_;
  ScreenState now_;
  int autoOkLeft_;
  int pendingPresses_ = 0;
  bool inputOpen_ = true;
  bool partialLine_ = false;
  std::string line_;
  engine::ObjectId topId_;
  std::uint64_t topShowCount_ = 0;
  double topSince_ = 0;
};

/// The plain trace on standard output, one tab-separated line per change.
std::unique_ptr<HostView> MakeTraceView(const HostOptions& options);
/// The full-screen terminal rendering.
std::unique_ptr<HostView> MakeTerminalView(const HostOptions& options);

}  // namespace hotlaunch::host

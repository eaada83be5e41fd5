/*
 * Reads the launch screens after each frame and turns standard input or the automatic allowance
 * into presses of the newest box. ScreenView::AfterFrame drives it: SceneWatch fills now_, Present
 * compares it with before_, ReadInput cuts the waiting bytes into lines, and TakeLine makes each
 * one a notification or a pending press. At most one press is carried out per frame, and then the
 * two states swap places.
 */
#include "app/SceneWatch.h"

#include <poll.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>

#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/Transform.h>
#include <hotlaunch/platform/engine/Ui.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/src/ui/UIPatch.h>
#include <hotlaunch/src/ui/UISplash.h>
#include "app/Host.h"

using namespace hotlaunch;

namespace hotlaunch::host {

namespace {

/// Half a second of game time before --auto-ok presses a box.
constexpr double AUTO_OK_DELAY = 0.5;
/// Longer than any command of standard input.
constexpr std::size_t MAX_COMMAND_LENGTH = 16;

template <class T>
engine::Ref<T> FindOnRoots() {
  // Roots are tried in their order and the first match wins; this loop does not descend into
  // children itself.
  for (engine::GameObject* root : engine::World::Current().Roots()) {
    if (auto found = root->GetComponent<T>()) return found;
  }
  return nullptr;
}

// Walks depth first, an object's own labels before those of its children. An inactive child is
// skipped with its whole subtree; the active state of the object passed in is left to the caller.
void CollectTexts(const engine::GameObject& object, ScreenState& state) {
  for (engine::Component* component : object.Components()) {
    auto* label = dynamic_cast<engine::Text*>(component);
    if (label == nullptr || !label->IsActiveAndEnabled() || label->Value().empty()) continue;
    // Adds a slot only when the used ones fill the vector; otherwise the assignment below
    // overwrites a string kept from an earlier frame.
    if (state.splashTexts.size() <= state.splashTextCount) state.splashTexts.emplace_back();
    state.splashTexts[state.splashTextCount++] = label->Value();
  }
  for (engine::Transform* child : object.transform().Children()) {
    if (child->gameObject().ActiveSelf()) CollectTexts(child->gameObject(), state);
  }
}

}  // namespace

bool ScreenState::HasShowing(const ShownBox& box) const {
  for (std::size_t i = 0; i < boxCount; ++i) {
    if (boxes[i].SameShowing(box)) return true;
  }
  return false;
}

void SceneWatch::Capture(ScreenState& state) {
  auto& window = window_;
  auto& splash = splash_;
  // The scene is searched only while a reference tests false, so a found screen is not looked up
  // again each frame.
  if (!window) window = FindOnRoots<hotlaunch::UIPatch>();
  if (!splash) splash = FindOnRoots<hotlaunch::UISplash>();

  state.splashExists = static_cast<bool>(splash);
  state.splashTextCount = 0;
  if (splash) {
    state.splashId = splash->Id();
    state.splashAlpha = splash->Alpha();
    if (auto group = splash->ContentGroup()) CollectTexts(group->gameObject(), state);
  } else {
    state.splashAlpha = 0;
  }

  state.windowExists = static_cast<bool>(window);
  state.boxCount = 0;
  if (!window) {
    // The state is reused between frames, so the values of a window that is gone must be reset.
    // Old entries may stay in boxes because boxCount is already 0.
    state.windowAlpha = state.target = state.slider = 0;
    state.status.clear();
    return;
  }
  state.windowId = window->Id();
  state.windowAlpha = window->Alpha();
  state.status = window->StatusText();
  state.target = window->TargetValue();
  state.slider = window->SliderValue();
  window->GetShownBoxes(shown_);
  // Only ever grows; boxCount, not the vector's size, says how many entries are current.
  if (state.boxes.size() < shown_.size()) state.boxes.resize(shown_.size());
  for (const hotlaunch::MessageBox* box : shown_) {
    ShownBox& entry = state.boxes[state.boxCount++];
    entry.id = box->CloneObject().Id();
    entry.showCount = box->ShowCount();
    entry.text = box->ContentText();
  }
}

// Relies on the window an earlier lookup stored and does not search for one. The box list is
// fetched again because Present, ReadInput and OnPress run between the capture and the press.
bool SceneWatch::PressTopBox() {
  auto& window = window_;
  if (!window) return false;
  window->GetShownBoxes(shown_);
  if (shown_.empty()) return false;
  engine::Ref<engine::Button> button = shown_.back()->OKButton();
  if (!button) return false;
  button->Click();
  return true;
}

bool SceneWatch::IsTopBoxButton(const engine::Button* button) {
  if (!window_) window_ = FindOnRoots<hotlaunch::UIPatch>();
  if (!window_ || button == nullptr) return false;
  window_->GetShownBoxes(shown_);
  return !shown_.empty() && shown_.back()->OKButton().Get() == button;
}

ScreenView::ScreenView(const HostOptions& options) : autoOkLeft_(options.autoOk) {}

void ScreenView::ReadInput() {
  if (!inputOpen_) return;
  pollfd input{STDIN_FILENO, POLLIN, 0};
  // A timeout of 0 keeps the frame from waiting. No input, or a failed poll, leaves the input open
  // for the next frame.
  if (::poll(&input, 1, 0) <= 0) return;
  if ((input.revents & POLLNVAL) != 0) {
    inputOpen_ = false;
    return;
  }
  char buffer[4096];
  // One read per frame, at most 4096 bytes; a line cut off here continues in line_ and
  // partialLine_ on a later frame.
  const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
  if (got < 0) {
    if (errno != EINTR && errno != EAGAIN) inputOpen_ = false;
    return;
  }
  if (got == 0) {
    // End of input: an unfinished last line still counts.
    if (partialLine_) TakeLine();
    inputOpen_ = false;
    return;
  }
  for (ssize_t i = 0; i < got; ++i) {
    if (buffer[i] == '\n') {
      TakeLine();
    } else {
      partialLine_ = true;
      // Only a command's few letters matter; a long line is a press all the same.
      if (line_.size() < MAX_COMMAND_LENGTH) line_ += buffer[i];
    }
  }
}

void ScreenView::TakeLine() {
  // A view into line_, which must therefore stay unchanged until the comparisons are done.
  // Trimming lets "pause" followed by a carriage return still match.
  std::string_view command = line_;
  while (!command.empty() && std::isspace(static_cast<unsigned char>(command.back())) != 0) command.remove_suffix(1);
  while (!command.empty() && std::isspace(static_cast<unsigned char>(command.front())) != 0) command.remove_prefix(1);
  engine::World& world = engine::World::Current();
  if (!TakesCommands()) {
    ++pendingPresses_;
  } else if (command == "pause") {
    world.NotifyApplicationPause(true);
  } else if (command == "resume") {
    world.NotifyApplicationPause(false);
  } else if (command == "focus") {
    world.NotifyApplicationFocus(true);
  } else if (command == "blur") {
    world.NotifyApplicationFocus(false);
  } else if (command == "quit") {
    // The host delivers the quit notification when it ends the application.
    engine::Application::Quit();
  } else {
    // An unknown command is a press too, and so is an empty line.
    ++pendingPresses_;
  }
  line_.clear();
  partialLine_ = false;
}

void ScreenView::AfterFrame() {
  watch_.Capture(now_);
  Present(before_, now_);
  ReadInput();
  const ShownBox* top = now_.TopBox();
  // Runs after ReadInput, so lines that arrived in this very frame are dropped as well when no box
  // is up.
  if (top == nullptr && !QueuesPresses()) pendingPresses_ = 0;
  if (top != nullptr) {
    const double time = engine::World::Current().Time().unscaledTime;
    // The id alone is not enough: a pooled box shown again keeps its id but has a new showCount,
    // and its delay must start over. A box first seen at 10.0 is pressed automatically from 10.5
    // on.
    if (top->id != topId_ || top->showCount != topShowCount_) {
      topId_ = top->id;
      topShowCount_ = top->showCount;
      topSince_ = time;
    }
    bool press = false;
    // Requested presses go first and leave the automatic allowance untouched. Three queued lines
    // take three frames with a box showing.
    if (pendingPresses_ > 0) {
      --pendingPresses_;
      press = true;
    } else if (autoOkLeft_ > 0 && time - topSince_ >= AUTO_OK_DELAY) {
      --autoOkLeft_;
      press = true;
    }
    if (press) {
      OnPress(*top);
      watch_.PressTopBox();
    }
  }
  std::swap(before_, now_);
}

}  // namespace hotlaunch::host

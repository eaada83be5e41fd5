// The window: the scene drawn as the device shows it (hotlaunch/platform/render), at the frame rate the
// launcher sets. A click on a button presses it, Enter presses OK of the newest box, and closing
// the window quits the application as the app shell would. Trace lines from outside the scene go
// to standard output; standard input takes the commands of the trace view.
//
// With --screenshots DIR, the canvas is written to DIR/<frame>-<state>.png each time the screen
// changes state (the frame number has four digits or more):
//
//   splash             the splash has faded in
//   status-<Key>       the patch window shows a status line of a new key (Download, CheckVersion, ...)
//   box                a message box is shown on top
//   bar-50, bar-100    the bar has reached half and the whole of its length
//   game               the first frame of the game's own scene, the launch screens gone

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/Screen.h>
#include <hotlaunch/platform/engine/World.h>
#include "app/Host.h"
#include "app/HostView.h"
#include "app/SceneWatch.h"
#include "app/StatusKey.h"

#if HOTLAUNCH_WINDOW
#include <hotlaunch/platform/engine/Ui.h>
#include <hotlaunch/platform/render/FontLocator.h>
#include <hotlaunch/platform/render/Window.h>
#endif

using namespace hotlaunch;

namespace hotlaunch::host {

#if HOTLAUNCH_WINDOW

namespace {

/// A fade counts as done at this opacity.
constexpr float OPAQUE = 0.99f;

class WindowView final : public ScreenView {
 public:
  WindowView(const HostOptions& options, std::unique_ptr<render::Window> window, std::string opening)
      : ScreenView(options),
        window_(std::move(window)),
        screenshots_(options.screenshots),
        opening_(std::move(opening)) {}

  void Trace(std::string_view line) override {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

  void Close() override {
    if (window_) {
      engine::Log::Info(fmt::format("window: {} frames shown, {} not shown again as the same picture",
                                    window_->FramesShown(), window_->FramesSkipped()));
    }
    window_.reset();
    std::fflush(stdout);
  }

 protected:
  void Present(const ScreenState& before, const ScreenState& now) override {
    // Written once the host's log is there, with the run's other lines.
    if (!opening_.empty()) {
      engine::Log::Info(opening_);
      opening_.clear();
    }
    TakeInput(now);
    window_->Draw(engine::World::Current());
    if (screenshots_) TakeScreenshots(before, now);
    window_->Show();
  }

  void OnPress(const ShownBox& box) override { (void)box; }
  bool QueuesPresses() const override { return false; }
  bool TakesCommands() const override { return true; }

 private:
  void TakeInput(const ScreenState& now) {
    input_ = {};
    window_->Poll(input_);
    if (input_.closeRequested) {
      // As the app shell does when the player closes the app: the host ends the run.
      engine::Application::Quit();
      return;
    }
    for (int i = 0; i < input_.enterPresses; ++i) QueuePress();
    if (!input_.clicked) return;
    engine::Ref<engine::Button> button = window_->Scene().ButtonAt(input_.clickX, input_.clickY);
    if (!button) return;
    // The newest box's OK goes through the same press as Enter; any other button is clicked.
    if (now.TopBox() != nullptr && watch_.IsTopBoxButton(button.Get())) {
      QueuePress();
    } else {
      button->Click();
    }
  }

  void TakeScreenshots(const ScreenState& before, const ScreenState& now) {
    if (now.SplashVisible() && now.splashAlpha >= OPAQUE && !(before.SplashVisible() && before.splashAlpha >= OPAQUE)) {
      Shoot("splash");
    }
    if (now.windowExists && now.status != lastStatus_) {
      lastStatus_ = now.status;
      const std::string key = StatusKeyOf(now.status);
      if (key != lastKey_) {
        lastKey_ = key;
        statusPending_ = key != "empty";
      }
    }
    // A status that arrives while the window fades in is shot once the window is there.
    if (statusPending_ && now.WindowVisible() && now.windowAlpha >= OPAQUE) {
      statusPending_ = false;
      Shoot("status-" + lastKey_);
    }
    if (const ShownBox* top = now.TopBox();
        top != nullptr && (before.TopBox() == nullptr || !top->SameShowing(*before.TopBox()))) {
      Shoot("box");
    }
    if (now.windowExists && before.windowExists && now.windowId == before.windowId) {
      if (before.slider < 0.5f && now.slider >= 0.5f) Shoot("bar-50");
      if (before.slider < 1.0f && now.slider >= 1.0f) Shoot("bar-100");
    }
    if (!gameShot_ && !now.SplashVisible() && !now.WindowVisible() && window_->Scene().SceneObjectsDrawn() > 0) {
      gameShot_ = true;
      Shoot("game");
    }
  }

  void Shoot(const std::string& state) {
    const auto frame = engine::World::Current().Time().frameCount;
    const std::filesystem::path file = *screenshots_ / fmt::format("{:04}-{}.png", frame, state);
    if (auto written = window_->Screenshot(file); !written) {
      engine::Log::Error("screenshot: " + written.ErrorText());
      std::fprintf(stderr, "hotlaunch: screenshot: %s\n", written.ErrorText().c_str());
    }
  }

  std::unique_ptr<render::Window> window_;
  std::optional<std::filesystem::path> screenshots_;
  render::WindowInput input_;
  SceneWatch watch_;
  std::string lastStatus_;
  std::string lastKey_;
  bool statusPending_ = false;
  bool gameShot_ = false;
  std::string opening_;
};

}  // namespace

base::Result<std::unique_ptr<HostView>> MakeWindowView(const HostOptions& options) {
  if (options.screenshots) {
    std::error_code ec;
    std::filesystem::create_directories(*options.screenshots, ec);
    if (ec)
      return base::Error{"cannot create the screenshot folder " + options.screenshots->string() + ": " + ec.message()};
  }
  auto window =
      render::Window::Open(engine::Application::ProductName(), engine::Screen::Width(), engine::Screen::Height());
  if (!window) return std::move(window).Failure();
  std::string opening = (*window)->Describe();
  if ((*window)->DrawsOffscreen() && std::getenv("SDL_VIDEODRIVER") == nullptr) {
    std::fprintf(stderr,
                 "hotlaunch: no display to open the window on: drawing into memory (screenshots only); set "
                 "DISPLAY, or run under xvfb-run\n");
  }
  const render::TextPainter& painter = (*window)->Painter();
  if (!painter.HasFont()) {
    std::fprintf(stderr, "hotlaunch: %s\n", painter.Problem().c_str());
  } else if (auto font = render::FindFont(); font && !font->coversChinese) {
    std::fprintf(stderr, "hotlaunch: %s\n", render::DescribeFont(font).c_str());
  } else {
    opening += "; " + render::DescribeFont(font);
  }
  return std::unique_ptr<HostView>(std::make_unique<WindowView>(options, std::move(*window), std::move(opening)));
}

#else

base::Result<std::unique_ptr<HostView>> MakeWindowView(const HostOptions& options) {
  (void)options;
  return base::Error{
      "this build has no window: it was built without SDL2, SDL2_ttf or libpng (scripts/setup "
      "installs them)"};
}

#endif

}  // namespace hotlaunch::host

#include <hotlaunch/platform/render/Window.h>

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include <hotlaunch/platform/render/FontLocator.h>
#include <hotlaunch/platform/render/PngFile.h>

namespace hotlaunch::render {

namespace {

/// The window takes at most this share of the desktop's usable area.
constexpr float DESKTOP_SHARE = 0.9f;
/// The desktop assumed when SDL cannot tell its size.
constexpr int DEFAULT_DESKTOP_WIDTH = 1280;
constexpr int DEFAULT_DESKTOP_HEIGHT = 1024;

}  // namespace

base::Result<std::unique_ptr<Window>> Window::Open(const std::string& title, int deviceWidth, int deviceHeight) {
  if (deviceWidth <= 0 || deviceHeight <= 0) return base::Error{"the device screen has no size"};
  // SDL's software renderer unless SDL_RENDER_DRIVER asks for another: the launch screens are a few
  // rectangles and texts, and the same pixels on every machine make screenshots comparable. The
  // window's framebuffer stays the video driver's own, so no OpenGL library is loaded for it.
  SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, "software", SDL_HINT_DEFAULT);
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
  // SIGINT and SIGTERM belong to the host, which ends a run cleanly on them.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    return base::Error{std::string("cannot open a window: ") + SDL_GetError() +
                       " (with no display, run under xvfb-run or set SDL_VIDEODRIVER=offscreen)"};
  }
  std::unique_ptr<Window> window(new Window());
  SDL_Rect desktop{0, 0, DEFAULT_DESKTOP_WIDTH, DEFAULT_DESKTOP_HEIGHT};
  if (SDL_GetDisplayUsableBounds(0, &desktop) != 0 || desktop.w <= 0 || desktop.h <= 0) {
    desktop = {0, 0, DEFAULT_DESKTOP_WIDTH, DEFAULT_DESKTOP_HEIGHT};
  }
  const float fit = std::min({1.0f, DESKTOP_SHARE * static_cast<float>(desktop.w) / static_cast<float>(deviceWidth),
                              DESKTOP_SHARE * static_cast<float>(desktop.h) / static_cast<float>(deviceHeight)});
  window->canvasWidth_ = std::max(1, static_cast<int>(std::lround(static_cast<float>(deviceWidth) * fit)));
  // The height follows the rounded width, so the canvas keeps the screen's shape to the pixel.
  window->canvasHeight_ = std::max(
      1, static_cast<int>(std::lround(static_cast<double>(window->canvasWidth_) * deviceHeight / deviceWidth)));
  window->window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                     window->canvasWidth_, window->canvasHeight_, SDL_WINDOW_SHOWN);
  if (window->window_ == nullptr) return base::Error{std::string("cannot open a window: ") + SDL_GetError()};
  window->renderer_ = SDL_CreateRenderer(window->window_, -1, 0);
  if (window->renderer_ == nullptr) return base::Error{std::string("cannot draw into the window: ") + SDL_GetError()};
  // A desktop may give the window another size than asked for: the canvas is drawn at its size
  // and stretched over the window.
  SDL_RenderSetLogicalSize(window->renderer_, window->canvasWidth_, window->canvasHeight_);
  window->painter_ = std::make_unique<TextPainter>(window->renderer_, FindFont());
  window->scene_ = std::make_unique<SceneRenderer>(window->renderer_, *window->painter_);
  window->pixels_.resize(static_cast<std::size_t>(window->canvasWidth_) *
                         static_cast<std::size_t>(window->canvasHeight_) * 4);
  return window;
}

Window::~Window() {
  scene_.reset();
  painter_.reset();
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void Window::Draw(const engine::World& world) { scene_->Draw(world, canvasWidth_, canvasHeight_); }

void Window::Show() {
  const std::uint64_t drawn = scene_->FrameSignature();
  if (!redraw_ && drawn == onScreen_) {
    // The drawing commands still run, so none wait for the next frame.
    SDL_RenderFlush(renderer_);
    ++skipped_;
    return;
  }
  SDL_RenderPresent(renderer_);
  onScreen_ = drawn;
  redraw_ = false;
  ++shown_;
}

void Window::Poll(WindowInput& input) {
  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) {
    switch (event.type) {
      case SDL_QUIT:
        input.closeRequested = true;
        break;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) input.closeRequested = true;
        // Uncovered, resized or shown again: the desktop needs the picture once more.
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
            event.window.event == SDL_WINDOWEVENT_SHOWN || event.window.event == SDL_WINDOWEVENT_RESTORED) {
          redraw_ = true;
        }
        break;
      case SDL_KEYDOWN:
        if (event.key.repeat == 0 && (event.key.keysym.sym == SDLK_RETURN || event.key.keysym.sym == SDLK_KP_ENTER)) {
          ++input.enterPresses;
        }
        break;
      case SDL_MOUSEBUTTONDOWN:
        if (event.button.button == SDL_BUTTON_LEFT) {
          // With a logical size SDL gives the click in canvas pixels whatever the window's size.
          input.clicked = true;
          input.clickX = static_cast<float>(event.button.x);
          input.clickY = static_cast<float>(event.button.y);
        }
        break;
      default:
        break;
    }
  }
}

base::Status Window::Screenshot(const std::filesystem::path& path) {
  // Read in the canvas's size: with a window of another size the back buffer is the window's.
  int width = 0;
  int height = 0;
  SDL_GetRendererOutputSize(renderer_, &width, &height);
  if (width != canvasWidth_ || height != canvasHeight_) {
    return base::Error{path.string() + ": the window is " + std::to_string(width) + "x" + std::to_string(height) +
                       ", not the canvas's " + std::to_string(canvasWidth_) + "x" + std::to_string(canvasHeight_)};
  }
  const int read = SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGBA32, pixels_.data(), canvasWidth_ * 4);
  if (read != 0) return base::Error{path.string() + ": cannot read the canvas: " + SDL_GetError()};
  return WritePng(path, pixels_, canvasWidth_, canvasHeight_);
}

bool Window::DrawsOffscreen() const {
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver != nullptr && std::string_view(driver) == "offscreen";
}

std::string Window::Describe() const {
  SDL_RendererInfo info{};
  SDL_GetRendererInfo(renderer_, &info);
  return std::string("window ") + std::to_string(canvasWidth_) + "x" + std::to_string(canvasHeight_) + " on the " +
         SDL_GetCurrentVideoDriver() + " video driver, " + (info.name != nullptr ? info.name : "unknown") + " renderer";
}

}  // namespace hotlaunch::render

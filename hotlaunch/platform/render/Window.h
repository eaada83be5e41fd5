#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/engine/Object.h>
#include <hotlaunch/platform/render/SceneRenderer.h>
#include <hotlaunch/platform/render/TextPainter.h>

struct SDL_Renderer;
struct SDL_Window;

namespace hotlaunch::engine {
class World;
}

namespace hotlaunch::render {

/// What the person at the window did since the last poll.
struct WindowInput {
  bool closeRequested = false;  // the window's close button, or the desktop ending the app
  int enterPresses = 0;         // Enter or keypad Enter, repeats left out
  bool clicked = false;         // the last left click, in canvas pixels from the top left
  float clickX = 0;
  float clickY = 0;
};

/// A desktop window that shows the device's screen: its canvas has the screen's aspect ratio,
/// scaled down to fit the desktop, and every frame is drawn into it by a SceneRenderer.
class Window {
 public:
  /// Opens a window titled title for a device screen of deviceWidth × deviceHeight pixels. Fails
  /// with SDL's reason when there is no display to open it on.
  [[nodiscard]] static base::Result<std::unique_ptr<Window>> Open(const std::string& title, int deviceWidth,
                                                                  int deviceHeight);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  /// Draws the world into the window's back buffer; Show puts it on screen.
  void Draw(const engine::World& world);
  /// Shows what was drawn last, unless it is the picture already on screen (and the desktop has
  /// not asked for the window to be drawn again): showing costs a round trip to the display.
  void Show();
  /// Frames shown, and frames skipped as the same as the one on screen.
  long long FramesShown() const { return shown_; }
  long long FramesSkipped() const { return skipped_; }
  /// Takes the window's events without waiting.
  void Poll(WindowInput& input);
  /// Writes what was drawn last to a PNG file; call it between Draw and Show.
  [[nodiscard]] base::Status Screenshot(const std::filesystem::path& path);

  int CanvasWidth() const { return canvasWidth_; }
  int CanvasHeight() const { return canvasHeight_; }
  const SceneRenderer& Scene() const { return *scene_; }
  const TextPainter& Painter() const { return *painter_; }
  /// Which SDL video driver and renderer the window uses, for the log.
  std::string Describe() const;
  /// Whether SDL draws into memory (its offscreen driver) instead of onto a display: there is no
  /// display, or SDL_VIDEODRIVER asked for it.
  bool DrawsOffscreen() const;

 private:
  Window() = default;

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  int canvasWidth_ = 0;
  int canvasHeight_ = 0;
  std::unique_ptr<TextPainter> painter_;
  std::unique_ptr<SceneRenderer> scene_;
  std::vector<std::uint8_t> pixels_;
  std::uint64_t onScreen_ = 0;
  bool redraw_ = true;
  long long shown_ = 0;
  long long skipped_ = 0;
};

}  // namespace hotlaunch::render

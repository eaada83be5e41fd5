#pragma once

#include <cstdint>
#include <vector>

#include <hotlaunch/platform/engine/Math.h>
#include <hotlaunch/platform/engine/Object.h>
#include <hotlaunch/platform/render/TextPainter.h>

struct SDL_Renderer;

namespace hotlaunch::engine {
class Button;
class GameObject;
class World;
}  // namespace hotlaunch::engine

namespace hotlaunch::render {

/// Draws the engine's scene onto an SDL renderer, scaled from the device's screen to the output.
///
/// Root objects with a UI rectangle are canvases covering the screen: their descendants are
/// placed by anchors, pivots, sizes and positions (scaled by a canvas scaler), drawn in
/// hierarchy order with graphics as filled rectangles, texts in the painter's font, a slider's
/// child "Fill" cut to the slider's value, and each group's opacity multiplied down the tree.
/// Root objects with a plain transform are the game's scene objects: world units are device
/// pixels with the origin at the centre of the screen and y up, a graphic is a unit square
/// placed by the object's position, rotation and scale, and a text is centred on its object.
/// The screen is first cleared to the background of the first root camera (black without one).
/// Last, the parts of the screen outside the safe area are drawn black, as the device cuts them.
class SceneRenderer {
 public:
  /// Where a button was drawn in the last frame, in output pixels; topmost last.
  struct ButtonArea {
    engine::Ref<engine::Button> button;
    Box area;
  };

  SceneRenderer(SDL_Renderer* renderer, TextPainter& painter);

  /// Draws world onto the renderer's current target, which is outputWidth × outputHeight pixels.
  void Draw(const engine::World& world, int outputWidth, int outputHeight);

  /// The topmost button drawn at (x, y) of the output in the last frame, or none.
  engine::Ref<engine::Button> ButtonAt(float x, float y) const;
  const std::vector<ButtonArea>& Buttons() const { return buttons_; }
  /// Scene objects (not UI) that drew something in the last frame.
  int SceneObjectsDrawn() const { return sceneObjectsDrawn_; }
  /// A number of everything the last frame drew: the same for two frames that drew the same
  /// pixels, so a frame like the one on screen need not be shown again.
  std::uint64_t FrameSignature() const { return signature_; }

 private:
  /// A filled rectangle drawn this frame, so that a text can take a colour that reads on it.
  struct Backdrop {
    Box area;
    engine::Color colour;
  };
  void DrawCanvas(const engine::GameObject& object, const engine::Rect& parent, float scale, float alpha);
  void DrawSceneObject(const engine::GameObject& object, float alpha);
  void FillBox(const Box& box, engine::Color colour, float alpha);
  /// Output box of a rectangle of the device's screen (pixels from the lower left).
  Box ToOutput(const engine::Rect& rect) const;
  /// A text colour that reads on whatever was drawn last under (x, y).
  engine::Color TextColourAt(float x, float y) const;
  void DrawCutout();
  /// Adds a value to the frame's signature.
  void Mix(std::uint64_t value);

  SDL_Renderer* renderer_;
  TextPainter& painter_;
  float screenWidth_ = 0;
  float screenHeight_ = 0;
  float toOutputX_ = 1;
  float toOutputY_ = 1;
  std::vector<ButtonArea> buttons_;
  std::vector<Backdrop> backdrops_;
  int sceneObjectsDrawn_ = 0;
  std::uint64_t signature_ = 0;
};

}  // namespace hotlaunch::render

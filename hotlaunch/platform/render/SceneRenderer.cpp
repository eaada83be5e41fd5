/*
 * Paints a world's active objects with SDL: first the camera's background, then the scene objects,
 * the screen-space canvases, and black bands over the cut-outs. Draw works out the scale from
 * screen to output and clears the state of the previous frame, and the recursive draw methods rely
 * on both. While painting, FillBox records backdrops that TextColourAt consults for later labels,
 * and DrawCanvas records button areas that ButtonAt searches afterwards. What is drawn is also
 * mixed into a running signature, so two frames can be compared without reading pixels.
 */
#include <hotlaunch/platform/render/SceneRenderer.h>

#include <SDL.h>

#include <algorithm>
#include <cmath>

#include <hotlaunch/platform/engine/CanvasScaler.h>
#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/Rendering.h>
#include <hotlaunch/platform/engine/Screen.h>
#include <hotlaunch/platform/engine/Transform.h>
#include <hotlaunch/platform/engine/Ui.h>
#include <hotlaunch/platform/engine/World.h>

namespace hotlaunch::render {

namespace {

/// A label's glyphs take this share of its rectangle's height...
constexpr float TEXT_HEIGHT_SHARE = 0.6f;
/// ...up to this height in canvas units, so a tall text area does not get giant letters.
constexpr float TALLEST_TEXT = 120;
/// A scene object's text is this many world units high at scale 1.
constexpr float SCENE_TEXT_SIZE = 48;
/// Above this luminance a backdrop takes dark text, below it light text.
constexpr float LIGHT_BACKDROP = 0.55f;

std::uint8_t Channel(float value) {
  // Clamping first keeps values outside 0 to 1 from wrapping in the byte; 0.5 gives 127.5, which
  // rounds to 128.
  return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255));
}

Rgba ToRgba(engine::Color colour, float alpha) {
  return {Channel(colour.r), Channel(colour.g), Channel(colour.b), Channel(colour.a * alpha)};
}

template <class T>
T* EnabledComponent(const engine::GameObject& object) {
  for (engine::Component* component : object.Components()) {
    // A disabled component of the type does not end the search, so an enabled one after it is
    // still found.
    if (auto* match = dynamic_cast<T*>(component); match != nullptr && match->IsActiveAndEnabled()) return match;
  }
  return nullptr;
}

float GroupAlpha(const engine::GameObject& object) {
  const auto* group = EnabledComponent<engine::CanvasGroup>(object);
  // An object without an enabled group leaves the inherited alpha unchanged, hence 1.
  return group != nullptr ? std::clamp(group->Alpha(), 0.0f, 1.0f) : 1.0f;
}

/// The rectangle of a UI object inside its parent's rectangle (device pixels from the lower left).
engine::Rect PlaceRect(const engine::RectTransform& rect, const engine::Rect& parent, float scale) {
  const engine::Vector2 anchorMin = rect.AnchorMin();
  const engine::Vector2 anchorMax = rect.AnchorMax();
  const float left = parent.x + parent.width * anchorMin.x;
  const float right = parent.x + parent.width * anchorMax.x;
  const float bottom = parent.y + parent.height * anchorMin.y;
  const float top = parent.y + parent.height * anchorMax.y;
  // The size is the span between the anchors plus the size delta, and only the delta is scaled, as
  // the parent is already in device pixels. In a parent of 1000x500 with anchors and pivot at 0.5,
  // a delta of 200x100, no offset and scale 2, the size is 400x200, the pivot lies at (500, 250)
  // and the lower left corner at (300, 150).
  const float width = (right - left) + rect.SizeDelta().x * scale;
  const float height = (top - bottom) + rect.SizeDelta().y * scale;
  const float pivotX = left + (right - left) * rect.Pivot().x + rect.AnchoredPosition().x * scale;
  const float pivotY = bottom + (top - bottom) * rect.Pivot().y + rect.AnchoredPosition().y * scale;
  return {pivotX - width * rect.Pivot().x, pivotY - height * rect.Pivot().y, width, height};
}

}  // namespace

SceneRenderer::SceneRenderer(SDL_Renderer* renderer, TextPainter& painter) : renderer_(renderer), painter_(painter) {}

Box SceneRenderer::ToOutput(const engine::Rect& rect) const {
  // The engine measures from the lower left and the output from the upper left, so the upper edge
  // becomes the new origin. On a screen 1000 high, a rectangle at y 100 with height 200 starts 700
  // from the top.
  return {rect.x * toOutputX_, (screenHeight_ - rect.y - rect.height) * toOutputY_, rect.width * toOutputX_,
          rect.height * toOutputY_};
}

void SceneRenderer::FillBox(const Box& box, engine::Color colour, float alpha) {
  const Rgba rgba = ToRgba(colour, alpha);
  // A fill that would not show also leaves no backdrop, so it has no say in the colour of a label.
  if (rgba.a == 0 || box.width <= 0 || box.height <= 0) return;
  SDL_SetRenderDrawColor(renderer_, rgba.r, rgba.g, rgba.b, rgba.a);
  // An opaque fill is a plain copy, which the software renderer does many times faster than a blend.
  SDL_SetRenderDrawBlendMode(renderer_, rgba.a == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
  // Edges round to the nearest pixel line, so rectangles that meet leave no gap between them.
  const int left = static_cast<int>(std::lround(box.x));
  const int top = static_cast<int>(std::lround(box.y));
  // The size is the difference of two rounded edges, not a rounded size. Boxes from 0 to 10.5 and
  // from 10.5 to 21 both place the shared edge at 11, which makes them 11 and 10 wide.
  const SDL_Rect rect{left, top, static_cast<int>(std::lround(box.x + box.width)) - left,
                      static_cast<int>(std::lround(box.y + box.height)) - top};
  SDL_RenderFillRect(renderer_, &rect);
  // The backdrop holds the colour without the group's alpha, and its place in the list records the
  // painting order.
  backdrops_.push_back({box, colour});
  // The rounded rectangle is mixed in rather than the box, so a shift too small to move a pixel
  // edge leaves this part of the signature unchanged.
  Mix((static_cast<std::uint64_t>(rect.x) << 48) ^ (static_cast<std::uint64_t>(rect.y) << 32) ^
      (static_cast<std::uint64_t>(rect.w) << 16) ^ static_cast<std::uint64_t>(rect.h));
  Mix((std::uint64_t{rgba.r} << 24) | (rgba.g << 16) | (rgba.b << 8) | rgba.a);
}

engine::Color SceneRenderer::TextColourAt(float x, float y) const {
  // Later fills lie on top, so the search runs backwards and the first hit is the visible one.
  for (auto it = backdrops_.rbegin(); it != backdrops_.rend(); ++it) {
    if (!it->area.Contains(x, y)) continue;
    const engine::Color c = it->colour;
    // The weights follow the eye, which sees green as brightest and blue as darkest. A grey of 0.5
    // stays under the limit and takes light text, one of 0.6 takes dark text.
    const float luminance = 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
    return luminance > LIGHT_BACKDROP ? engine::Color{0.1f, 0.11f, 0.14f, 1} : engine::Color{0.96f, 0.97f, 1, 1};
  }
  // Only FillBox adds backdrops, so text straight over the background or a scene object is white
  // whatever lies behind it.
  return engine::Color::White();
}

void SceneRenderer::Draw(const engine::World& world, int outputWidth, int outputHeight) {
  // At least 1, because both sizes are divisors below.
  screenWidth_ = static_cast<float>(std::max(engine::Screen::Width(), 1));
  screenHeight_ = static_cast<float>(std::max(engine::Screen::Height(), 1));
  // The output has the screen's shape up to rounding; each axis covers it exactly.
  toOutputX_ = static_cast<float>(outputWidth) / screenWidth_;
  toOutputY_ = static_cast<float>(outputHeight) / screenHeight_;
  // Buttons and backdrops belong to one frame: ButtonAt answers for the latest Draw, and old
  // backdrops would give labels the wrong colour.
  buttons_.clear();
  backdrops_.clear();
  sceneObjectsDrawn_ = 0;
  // The screen starts as the first camera's background (opaque), or black without a camera.
  engine::Color background = engine::Color::Black();
  for (const engine::GameObject* root : world.Roots()) {
    // Only the root objects themselves are searched, not their children, and the first enabled
    // camera decides.
    if (const auto* camera = root->ActiveSelf() ? EnabledComponent<engine::Camera>(*root) : nullptr) {
      background = camera->BackgroundColor();
      break;
    }
  }
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
  SDL_SetRenderDrawColor(renderer_, Channel(background.r), Channel(background.g), Channel(background.b), 255);
  SDL_RenderClear(renderer_);
  // The reset must precede the first Mix of the frame. Background and output size go in first, so
  // a change of either shows even in an empty world.
  signature_ = 0;
  Mix((std::uint64_t{Channel(background.r)} << 16) | (Channel(background.g) << 8) | Channel(background.b));
  Mix((static_cast<std::uint64_t>(outputWidth) << 32) | static_cast<std::uint32_t>(outputHeight));
  // The game's scene lies behind the screen-space canvases.
  for (const engine::GameObject* root : world.Roots()) {
    // The kind of transform sorts the roots: one with a RectTransform is a canvas for the second
    // loop, any other is a scene object.
    if (root->ActiveSelf() && dynamic_cast<const engine::RectTransform*>(&root->transform()) == nullptr) {
      DrawSceneObject(*root, 1);
    }
  }
  const engine::Rect screen{0, 0, screenWidth_, screenHeight_};
  for (const engine::GameObject* root : world.Roots()) {
    if (!root->ActiveSelf() || dynamic_cast<const engine::RectTransform*>(&root->transform()) == nullptr) continue;
    const auto* scaler = EnabledComponent<engine::CanvasScaler>(*root);
    // The canvas's scale factor is handed down unchanged to all its descendants.
    DrawCanvas(*root, screen, scaler != nullptr ? scaler->ScaleFactor() : 1.0f, 1);
  }
  // The bands come last so that they cover whatever was drawn beneath the cut-outs.
  DrawCutout();
}

// Draws an object and then its children, so children lie over their parent and later siblings over
// earlier ones. The rectangle passed down is in screen pixels and becomes output pixels only in
// ToOutput; alpha is multiplied by each group on the way.
void SceneRenderer::DrawCanvas(const engine::GameObject& object, const engine::Rect& parent, float scale, float alpha) {
  alpha *= GroupAlpha(object);
  // The whole subtree is skipped, its buttons included, so an invisible group cannot be hit
  // through ButtonAt.
  if (alpha <= 0) return;
  const auto* rectTransform = dynamic_cast<const engine::RectTransform*>(&object.transform());
  // A canvas covers the screen whatever its own placement says.
  const bool canvas = object.transform().Parent() == nullptr;
  const engine::Rect rect = canvas || rectTransform == nullptr ? parent : PlaceRect(*rectTransform, parent, scale);
  const Box box = ToOutput(rect);
  if (const auto* graphic = EnabledComponent<engine::Graphic>(object)) FillBox(box, graphic->GetColor(), alpha);
  // A button needs no graphic to be recorded; the list keeps the painting order that ButtonAt
  // depends on.
  if (auto* button = EnabledComponent<engine::Button>(object))
    buttons_.push_back({engine::Ref<engine::Button>(button), box});
  if (const auto* text = EnabledComponent<engine::Text>(object)) {
    // At scale 1 and equal output size, a rectangle 50 high gets glyphs of 30 pixels, while one
    // 400 high is held to 120 and gets 72.
    const float glyphs = TEXT_HEIGHT_SHARE * std::min(rect.height, TALLEST_TEXT * scale) * toOutputY_;
    // The object's own graphic is already filled at this point, so it counts as the backdrop under
    // the label's centre.
    Mix(painter_.Draw(text->Value(), box, static_cast<int>(std::lround(glyphs)),
                      ToRgba(TextColourAt(box.x + box.width / 2, box.y + box.height / 2), alpha)));
  }
  const auto* slider = EnabledComponent<engine::Slider>(object);
  for (const engine::Transform* child : object.transform().Children()) {
    const engine::GameObject& childObject = child->gameObject();
    if (!childObject.ActiveSelf()) continue;
    engine::Rect within = rect;
    // Only a direct child with exactly this name is narrowed.
    if (slider != nullptr && childObject.Name() == "Fill") {
      // The fill covers the part of the bar that the value has reached.
      const float range = slider->MaxValue() - slider->MinValue();
      // A range of zero or less would make the division meaningless, so the bar stays empty. With
      // limits 0 and 200, a value of 50 gives a quarter of the width.
      const float share = range > 0 ? std::clamp((slider->Value() - slider->MinValue()) / range, 0.0f, 1.0f) : 0.0f;
      within.width = rect.width * share;
    }
    DrawCanvas(childObject, within, scale, alpha);
  }
}

// Positions, turns and scales are read as world values from each transform, so only alpha has to
// be handed down to the children.
void SceneRenderer::DrawSceneObject(const engine::GameObject& object, float alpha) {
  alpha *= GroupAlpha(object);
  if (alpha <= 0) return;
  const engine::Transform& transform = object.transform();
  const engine::Vector3 position = transform.Position();
  const engine::Quaternion rotation = transform.Rotation();
  const engine::Vector3 scale = transform.LossyScale();
  // Maps a point of the object's own plane to output pixels, scaling before turning. The world's
  // origin is the middle of the screen and y points up: on a 1080x1920 screen, world point (100,
  // 200) lands at (640, 760) before the output scale.
  auto toOutput = [&](float x, float y) {
    const engine::Vector3 world = position + rotation * engine::Vector3{x * scale.x, y * scale.y, 0};
    return SDL_FPoint{(screenWidth_ / 2 + world.x) * toOutputX_, (screenHeight_ / 2 - world.y) * toOutputY_};
  };
  bool drew = false;
  if (const auto* graphic = EnabledComponent<engine::Graphic>(object)) {
    const Rgba colour = ToRgba(graphic->GetColor(), alpha);
    if (colour.a > 0) {
      const SDL_Color tint{colour.r, colour.g, colour.b, colour.a};
      // The graphic is a square of side 1 around the object's origin, so the world scale alone
      // sets its size.
      const SDL_FPoint corners[4] = {toOutput(-0.5f, 0.5f), toOutput(0.5f, 0.5f), toOutput(0.5f, -0.5f),
                                     toOutput(-0.5f, -0.5f)};
      SDL_Vertex vertices[4];
      for (int i = 0; i < 4; ++i) vertices[i] = SDL_Vertex{corners[i], tint, SDL_FPoint{0, 0}};
      SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
      // Two triangles that share the diagonal between corners 0 and 2 form the square.
      static constexpr int INDICES[6] = {0, 1, 2, 0, 2, 3};
      SDL_RenderGeometry(renderer_, nullptr, vertices, 4, INDICES, 6);
      for (const SDL_FPoint& corner : corners) {
        // Corners count in hundredths of a pixel, so a slow turn or drift changes the signature
        // even within one pixel.
        Mix((static_cast<std::uint64_t>(std::llround(corner.x * 100)) << 32) ^
            static_cast<std::uint64_t>(std::llround(corner.y * 100)));
      }
      Mix((std::uint64_t{colour.r} << 24) | (colour.g << 16) | (colour.b << 8) | colour.a);
      drew = true;
    }
  }
  if (const auto* text = EnabledComponent<engine::Text>(object); text != nullptr && !text->Value().empty()) {
    const SDL_FPoint centre = toOutput(0, 0);
    const float height = SCENE_TEXT_SIZE * std::fabs(scale.y) * toOutputY_;
    // The angle of the object's x axis on screen, clockwise as SDL turns.
    const engine::Vector3 axis = rotation * engine::Vector3{1, 0, 0};
    // atan2 measures counter-clockwise with y up, hence the minus sign: an x axis pointing
    // straight up gives -90 degrees.
    const double angle = -std::atan2(axis.y, axis.x) * 180.0 / 3.14159265358979323846;
    // The box is centred on the object, two screens wide and two text heights high, so it does not
    // depend on the length of the text.
    const Box box{centre.x - screenWidth_ * toOutputX_, centre.y - height, 2 * screenWidth_ * toOutputX_, 2 * height};
    Mix(painter_.Draw(text->Value(), box, static_cast<int>(std::lround(height)), ToRgba(engine::Color::White(), alpha),
                      angle));
    drew = true;
  }
  // An object with both a graphic and a text counts once.
  if (drew) ++sceneObjectsDrawn_;
  for (const engine::Transform* child : transform.Children()) {
    if (child->gameObject().ActiveSelf()) DrawSceneObject(child->gameObject(), alpha);
  }
}

void SceneRenderer::DrawCutout() {
  const engine::Rect safe = engine::Screen::SafeArea();
  // The safe area's y is measured from the bottom, so the upper band is what remains above it.
  // With a height of 2400 and a safe area at y 60 of height 2240, the top band is 100 high and the
  // bottom one 60.
  const float top = screenHeight_ - (safe.y + safe.height);
  const float right = screenWidth_ - (safe.x + safe.width);
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);
  const float width = screenWidth_ * toOutputX_;
  const float height = screenHeight_ * toOutputY_;
  // Left, top, right, bottom edges in output pixels; a band covers every pixel it touches.
  const float bands[4][4] = {
      {0, 0, width, top * toOutputY_},                            // notch, status bar
      {0, (screenHeight_ - safe.y) * toOutputY_, width, height},  // home indicator
      {0, 0, safe.x * toOutputX_, height},                        // left cut-out
      {(screenWidth_ - right) * toOutputX_, 0, width, height},    // right cut-out
  };
  for (const auto& band : bands) {
    const int left = static_cast<int>(std::floor(band[0]));
    const int upper = static_cast<int>(std::floor(band[1]));
    const SDL_Rect rect{left, upper, static_cast<int>(std::ceil(band[2])) - left,
                        static_cast<int>(std::ceil(band[3])) - upper};
    // The test uses the unrounded edges, so a side without a cut-out draws nothing and adds
    // nothing to the signature.
    if (band[2] > band[0] && band[3] > band[1]) {
      SDL_RenderFillRect(renderer_, &rect);
      Mix((static_cast<std::uint64_t>(rect.x) << 48) ^ (static_cast<std::uint64_t>(rect.y) << 32) ^
          (static_cast<std::uint64_t>(rect.w) << 16) ^ static_cast<std::uint64_t>(rect.h));
    }
  }
}

void SceneRenderer::Mix(std::uint64_t value) {
  // The product carries earlier values along, so the order of drawing counts as well as the
  // content. Overflow simply wraps, as the arithmetic is unsigned.
  signature_ = (signature_ ^ value) * 0x100000001B3ULL + 0x9E3779B97F4A7C15ULL;
}

engine::Ref<engine::Button> SceneRenderer::ButtonAt(float x, float y) const {
  // The point is in output pixels from the upper left, like the recorded areas. The last button
  // drawn lies on top, so it is tried first; one whose reference tests false is passed over in
  // favour of those beneath it.
  for (auto it = buttons_.rbegin(); it != buttons_.rend(); ++it) {
    if (it->area.Contains(x, y) && it->button) return it->button;
  }
  return nullptr;
}

}  // namespace hotlaunch::render

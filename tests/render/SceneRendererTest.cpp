// The renderer draws onto SDL's software renderer over a plain surface: no video driver, no
// display. Pixels are read back from the surface.

#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <string>

#include <hotlaunch/platform/engine/CanvasScaler.h>
#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/HostEmulation.h>
#include <hotlaunch/platform/engine/Rendering.h>
#include <hotlaunch/platform/engine/Transform.h>
#include <hotlaunch/platform/engine/Ui.h>
#include <hotlaunch/platform/render/FontLocator.h>
#include <hotlaunch/platform/render/SceneRenderer.h>
#include <hotlaunch/platform/render/TextPainter.h>
#include <hotlaunch/src/ui/UIPatch.h>
#include "tests/ui/ScreensFixture.h"

using namespace hotlaunch;

namespace {

constexpr int SCREEN_WIDTH = 1000;
constexpr int SCREEN_HEIGHT = 2000;
/// The output is a tenth of the screen: one output pixel is ten screen pixels.
constexpr int OUTPUT_WIDTH = 100;
constexpr int OUTPUT_HEIGHT = 200;

// Alpha is left out, so comparisons look at the visible colour alone.
struct Pixel {
  std::uint8_t r, g, b;
  friend bool operator==(const Pixel&, const Pixel&) = default;
};

// GoogleTest prints a failed comparison through this operator. The casts to int matter: a
// std::uint8_t would be written as a character.
std::ostream& operator<<(std::ostream& out, const Pixel& p) {
  return out << "rgb(" << int(p.r) << ", " << int(p.g) << ", " << int(p.b) << ")";
}

constexpr Pixel BLACK{0, 0, 0};
constexpr Pixel RED{255, 0, 0};
constexpr Pixel WHITE{255, 255, 255};

// Owns a surface in memory and the SDL renderer over it, with the text painter and scene renderer
// built on top. A test sets up objects in the world, calls Draw and then reads pixels through At;
// without a new Draw, At still sees the last picture.
class SceneRendererTest : public ui_test::ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    SetScreen({0, 0, SCREEN_WIDTH, SCREEN_HEIGHT});
    // RGBA32 names the byte order in memory, red first on any machine, and At relies on that
    // order.
    surface = SDL_CreateRGBSurfaceWithFormat(0, OUTPUT_WIDTH, OUTPUT_HEIGHT, 32, SDL_PIXELFORMAT_RGBA32);
    ASSERT_NE(surface, nullptr) << SDL_GetError();
    renderer = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    // A machine may have no usable font. Tests that need letters look at HasFont and skip
    // themselves.
    painter = std::make_unique<render::TextPainter>(renderer, render::FindFont());
    scene = std::make_unique<render::SceneRenderer>(renderer, *painter);
  }

  void TearDown() override {
    // The objects go in the reverse order of their making: scene uses painter, and painter uses
    // renderer. GoogleTest runs TearDown even after a fatal failure in SetUp, hence the null
    // checks below.
    scene.reset();
    painter.reset();
    if (renderer != nullptr) SDL_DestroyRenderer(renderer);
    if (surface != nullptr) SDL_FreeSurface(surface);
    // The device screen is set through a static call and would outlive this test, so it is put
    // back to 1080 x 2340.
    engine::HostEmulation::SetDeviceScreen(1080, 2340, {0, 0, 1080, 2340});
  }

  static void SetScreen(engine::Rect safeArea) {
    engine::HostEmulation::SetDeviceScreen(SCREEN_WIDTH, SCREEN_HEIGHT, safeArea);
  }

  void Draw() {
    scene->Draw(world, OUTPUT_WIDTH, OUTPUT_HEIGHT);
    // SDL may queue drawing commands; presenting carries them out, so the surface is complete when
    // At reads it.
    SDL_RenderPresent(renderer);
  }

  /// The output pixel at (x, y) from the top left.
  Pixel At(int x, int y) const {
    // Rows are pitch bytes apart, which may be more than four times the width.
    const auto* row = static_cast<const std::uint8_t*>(surface->pixels) + y * surface->pitch;
    return {row[x * 4], row[x * 4 + 1], row[x * 4 + 2]};
  }

  /// Pixels of row y equal to colour.
  int CountInRow(int y, Pixel colour) const {
    int count = 0;
    // The width comes from the surface, so this also works with the 108-pixel surface of the last
    // test.
    for (int x = 0; x < surface->w; ++x) count += At(x, y) == colour ? 1 : 0;
    return count;
  }

  /// Pixels of the output that are neither black nor the colour of the backdrop.
  int CountOther(Pixel backdrop) const {
    // Blended edge pixels count too. The loops use the constants, so this fits the 100 x 200
    // surface alone.
    int count = 0;
    for (int y = 0; y < OUTPUT_HEIGHT; ++y) {
      for (int x = 0; x < OUTPUT_WIDTH; ++x) count += At(x, y) != backdrop && At(x, y) != BLACK ? 1 : 0;
    }
    return count;
  }

  /// A canvas at the root, covering the screen.
  static engine::Ref<engine::GameObject> Canvas() {
    return engine::GameObject::Create("Canvas", engine::TransformKind::Rect);
  }

  /// A child rectangle of parent with a graphic of colour.
  static engine::Ref<engine::GameObject> Panel(engine::GameObject& parent, engine::Vector2 anchorMin,
                                               engine::Vector2 anchorMax, engine::Vector2 sizeDelta,
                                               engine::Color colour, const char* name = "Panel") {
    auto panel = engine::GameObject::Create(name, engine::TransformKind::Rect, &parent.transform());
    // The cast holds because the object was created with TransformKind::Rect two lines up.
    auto& rect = static_cast<engine::RectTransform&>(panel->transform());
    rect.SetAnchorMin(anchorMin);
    rect.SetAnchorMax(anchorMax);
    // With equal anchors the size delta is the size itself; with anchors apart it is added to the
    // stretch between them, so a negative one insets the panel.
    rect.SetSizeDelta(sizeDelta);
    panel->AddComponent<engine::Graphic>()->SetColor(colour);
    return panel;
  }

  // Null until SetUp has made them, which TearDown relies on. Both are released by hand, unlike
  // the two smart pointers below.
  SDL_Surface* surface = nullptr;
  SDL_Renderer* renderer = nullptr;
  std::unique_ptr<render::TextPainter> painter;
  std::unique_ptr<render::SceneRenderer> scene;
};

TEST_F(SceneRendererTest, PlacesRectanglesByAnchorsSizeAndCanvasScale) {
  struct Case {
    const char* name;
    engine::Vector2 anchorMin, anchorMax, sizeDelta;
    float scale;
    // The expected output box: left, top, right, bottom (exclusive).
    int left, top, right, bottom;
  };
  // Anchors count from the bottom and output rows from the top, so 0.5 to 1 becomes rows 0 to 100.
  // A size of 400 x 200 is 40 x 20 output pixels around (50, 100), and half of that at scale 0.5.
  // The band is 1000 - 200 = 800 wide, so columns 10 to 90.
  const Case cases[] = {
      {"stretched quarter", {0.25f, 0.5f}, {0.75f, 1}, {0, 0}, 1, 25, 0, 75, 100},
      {"centred fixed size", {0.5f, 0.5f}, {0.5f, 0.5f}, {400, 200}, 1, 30, 90, 70, 110},
      {"fixed size, canvas scale 0.5", {0.5f, 0.5f}, {0.5f, 0.5f}, {400, 200}, 0.5f, 40, 95, 60, 105},
      {"bottom band, inset by size delta", {0, 0}, {1, 0.1f}, {-200, 0}, 1, 10, 180, 90, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto canvas = Canvas();
    auto scaler = canvas->AddComponent<engine::CanvasScaler>();
    scaler->SetUiScaleMode(engine::CanvasScaler::ScaleMode::ConstantPixelSize);
    scaler->SetConstantScaleFactor(c.scale);
    Panel(*canvas, c.anchorMin, c.anchorMax, c.sizeDelta, {1, 0, 0, 1});
    Draw();
    // Two opposite corners must be red and their outer neighbours black, which pins all four edges
    // to the pixel. The conditions leave out neighbours that would lie off the surface.
    EXPECT_EQ(At(c.left, c.top), RED);
    EXPECT_EQ(At(c.right - 1, c.bottom - 1), RED);
    if (c.left > 0) {
      EXPECT_EQ(At(c.left - 1, c.top), BLACK);
    }
    if (c.top > 0) {
      EXPECT_EQ(At(c.left, c.top - 1), BLACK);
    }
    if (c.right < OUTPUT_WIDTH) {
      EXPECT_EQ(At(c.right, c.bottom - 1), BLACK);
    }
    if (c.bottom < OUTPUT_HEIGHT) {
      EXPECT_EQ(At(c.right - 1, c.bottom), BLACK);
    }
    // The canvas is destroyed and the world stepped by zero seconds before the next case, so that
    // no panel of this case is left to draw over it.
    engine::Destroy(canvas.Get());
    world.Step(0);
  }
}

TEST_F(SceneRendererTest, FillsTheSlidersShareOfItsLength) {
  auto canvas = Canvas();
  auto bar = engine::GameObject::Create("Slider", engine::TransformKind::Rect, &canvas->transform());
  auto& rect = static_cast<engine::RectTransform&>(bar->transform());
  rect.SetAnchorMin({0.1f, 0.5f});
  rect.SetAnchorMax({0.9f, 0.5f});
  // 100 screen pixels are 10 output rows around the middle, so row 100 runs through the bar.
  rect.SetSizeDelta({0, 100});
  auto slider = bar->AddComponent<engine::Slider>();
  // The panel is laid over the whole bar; how much of it turns red must come from the slider's
  // value.
  Panel(*bar, {0, 0}, {1, 1}, {0, 0}, {1, 0, 0, 1}, "Fill");
  // The bar is 80 output pixels long.
  for (const auto& [value, filled] : {std::pair{0.0f, 0}, {0.25f, 20}, {0.5f, 40}, {1.0f, 80}}) {
    slider->SetValue(value);
    Draw();
    EXPECT_EQ(CountInRow(100, RED), filled) << "value " << value;
    if (filled > 0) {
      // The bar starts at column 10, so this pixel shows that the filling grows from the left.
      EXPECT_EQ(At(10, 100), RED);
    }
  }
}

TEST_F(SceneRendererTest, MultipliesGroupOpacityDownTheTreeAndSkipsWhatIsHidden) {
  auto canvas = Canvas();
  auto group = canvas->AddComponent<engine::CanvasGroup>();
  auto panel = Panel(*canvas, {0, 0}, {1, 1}, {0, 0}, {1, 1, 1, 1});
  auto hidden = Panel(*canvas, {0, 0}, {0.5f, 0.5f}, {0, 0}, {1, 0, 0, 1});
  hidden->SetActive(false);
  group->SetAlpha(0.5f);
  Draw();
  const Pixel half = At(50, 50);
  // White at half opacity over black is 127.5 per channel; the tolerance leaves room for rounding.
  EXPECT_NEAR(half.r, 128, 2);
  EXPECT_EQ(half.r, half.g);
  // This point lies in the lower left quarter, where the red panel would show if it were drawn.
  EXPECT_EQ(At(10, 190), half) << "an inactive object is not drawn";
  panel->AddComponent<engine::CanvasGroup>()->SetAlpha(0.5f);
  Draw();
  // Half of a half is 0.25, and 0.25 of 255 is about 64.
  EXPECT_NEAR(At(50, 50).r, 64, 2) << "opacities multiply";
  group->SetAlpha(0);
  Draw();
  EXPECT_EQ(At(50, 50), BLACK);
}

TEST_F(SceneRendererTest, FindsTheTopmostButtonUnderAPoint) {
  auto canvas = Canvas();
  auto below = Panel(*canvas, {0, 0}, {1, 1}, {0, 0}, {0, 0, 1, 1});
  auto belowButton = below->AddComponent<engine::Button>();
  auto above = Panel(*canvas, {0.25f, 0.25f}, {0.75f, 0.75f}, {0, 0}, {0, 1, 0, 1});
  auto aboveButton = above->AddComponent<engine::Button>();
  Draw();
  // The upper panel covers columns 25 to 75 and rows 50 to 150, so (50, 100) lies in both buttons
  // and the later sibling wins. (5, 5) lies in the lower one alone.
  EXPECT_EQ(scene->ButtonAt(50, 100).Get(), aboveButton.Get());
  EXPECT_EQ(scene->ButtonAt(5, 5).Get(), belowButton.Get());
  above->SetActive(false);
  Draw();
  EXPECT_EQ(scene->ButtonAt(50, 100).Get(), belowButton.Get()) << "a hidden button is not pressed";
  // A point left of the output gives null, although the lower button reaches the left edge.
  EXPECT_EQ(scene->ButtonAt(-1, 5).Get(), nullptr);
}

TEST_F(SceneRendererTest, CutsTheScreenOutsideTheSafeAreaAsTheDeviceDoes) {
  // A notch of 100 pixels at the top and a home indicator of 50 at the bottom.
  SetScreen({0, 50, SCREEN_WIDTH, SCREEN_HEIGHT - 150});
  auto canvas = Canvas();
  Panel(*canvas, {0, 0}, {1, 1}, {0, 0}, {1, 1, 1, 1});
  Draw();
  // The safe area runs from 50 to 1900 counted from the bottom. That leaves 10 black rows at the
  // top and 5 at the bottom, and both lists test the rows right at the edges.
  for (int y : {0, 9, 195, 199}) EXPECT_EQ(CountInRow(y, BLACK), OUTPUT_WIDTH) << "row " << y;
  for (int y : {10, 100, 194}) EXPECT_EQ(CountInRow(y, WHITE), OUTPUT_WIDTH) << "row " << y;
}

TEST_F(SceneRendererTest, DrawsSceneObjectsByTheirTransformsBehindTheCanvases) {
  // World units are screen pixels from the centre, y up: (200, 400) is output pixel (70, 60).
  auto object = engine::GameObject::Create("Square");
  object->transform().SetPosition({200, 400, 0});
  // A scale of 200 makes the square 20 output pixels wide: columns 60 to 80 and rows 50 to 70.
  object->transform().SetLocalScale({200, 200, 1});
  object->AddComponent<engine::Graphic>()->SetColor({1, 0, 0, 1});
  Draw();
  EXPECT_EQ(scene->SceneObjectsDrawn(), 1);
  EXPECT_EQ(At(70, 60), RED);
  EXPECT_EQ(At(61, 51), RED);
  EXPECT_EQ(At(78, 68), RED);
  EXPECT_EQ(At(81, 60), BLACK);
  // Turned by 45 degrees the corners are off the square and its tips reach farther out.
  object->transform().SetLocalRotation(engine::Quaternion::Euler(0, 0, 45));
  Draw();
  // The tips now lie about 14.1 pixels from the centre (70, 60), so column 82 is inside. The old
  // corner is off by 9 in both directions; 9 + 9 = 18 is more than 14.1, so it falls outside.
  EXPECT_EQ(At(61, 51), BLACK);
  EXPECT_EQ(At(82, 60), RED);
  // The first camera's background fills the rest.
  engine::GameObject::Create("Camera")->AddComponent<engine::Camera>()->SetBackgroundColor({0, 0, 1, 0});
  Draw();
  EXPECT_EQ(At(70, 60), RED);
  // The background colour has alpha 0 and still comes out as full blue: its alpha is not used.
  EXPECT_EQ(At(5, 5), (Pixel{0, 0, 255}));
  // A canvas draws over the scene.
  auto canvas = Canvas();
  Panel(*canvas, {0, 0}, {1, 1}, {0, 0}, {1, 1, 1, 1});
  Draw();
  EXPECT_EQ(At(70, 60), WHITE);
}

TEST_F(SceneRendererTest, DrawsTextThatReadsOnItsBackdrop) {
  if (!painter->HasFont()) GTEST_SKIP() << painter->Problem();
  auto canvas = Canvas();
  // Letters of about 20 output pixels.
  auto scaler = canvas->AddComponent<engine::CanvasScaler>();
  scaler->SetUiScaleMode(engine::CanvasScaler::ScaleMode::ConstantPixelSize);
  scaler->SetConstantScaleFactor(3);
  auto backdrop = Panel(*canvas, {0, 0}, {1, 1}, {0, 0}, {0.05f, 0.07f, 0.12f, 1});
  auto line = engine::GameObject::Create("Line", engine::TransformKind::Rect, &canvas->transform());
  auto& rect = static_cast<engine::RectTransform&>(line->transform());
  rect.SetAnchorMin({0, 0.5f});
  rect.SetAnchorMax({1, 0.5f});
  // The canvas scale triples this to 600 screen pixels, or 60 output rows around row 100. The
  // counts below look at the 20 middle rows, where the letters are.
  rect.SetSizeDelta({0, 200});
  auto text = line->AddComponent<engine::Text>();
  Draw();
  // The backdrop is read from the picture, which spares the test from knowing how the colour
  // fractions are rounded.
  const Pixel dark = At(1, 1);
  EXPECT_EQ(CountOther(dark), 0) << "an empty text draws nothing";
  for (const char* value : {"Downloading", "正在下载资源"}) {
    text->SetText(value);
    Draw();
    int light = 0;
    for (int y = 90; y < 110; ++y) {
      for (int x = 0; x < OUTPUT_WIDTH; ++x) light += At(x, y).r > 200 ? 1 : 0;
    }
    // The bound is loose because the number of bright pixels depends on the font found.
    EXPECT_GT(light, 10) << value;
  }
  // On a white backdrop the same text is dark.
  backdrop->GetComponent<engine::Graphic>()->SetColor({1, 1, 1, 1});
  // The text object is left untouched: the change from light to dark letters has to follow from
  // the backdrop alone.
  Draw();
  int darkPixels = 0;
  for (int y = 90; y < 110; ++y) {
    for (int x = 0; x < OUTPUT_WIDTH; ++x) darkPixels += At(x, y).r < 80 ? 1 : 0;
  }
  EXPECT_GT(darkPixels, 10);
}

TEST_F(SceneRendererTest, SignsAFrameByWhatItDrew) {
  auto canvas = Canvas();
  auto panel = Panel(*canvas, {0.25f, 0.25f}, {0.75f, 0.75f}, {0, 0}, {1, 0, 0, 1});
  auto label = engine::GameObject::Create("Label", engine::TransformKind::Rect, &canvas->transform());
  auto text = label->AddComponent<engine::Text>();
  text->SetText("正在下载资源  (1.50MB/4.79MB)");
  Draw();
  const std::uint64_t first = scene->FrameSignature();
  Draw();
  EXPECT_EQ(scene->FrameSignature(), first) << "the same picture";
  auto& rect = static_cast<engine::RectTransform&>(panel->transform());
  rect.SetSizeDelta({2, 0});  // a fifth of an output pixel: the same pixels
  Draw();
  EXPECT_EQ(scene->FrameSignature(), first);
  // 20 screen pixels are spread over both sides, so each edge moves by 10, which is one whole
  // output pixel.
  rect.SetSizeDelta({20, 0});
  Draw();
  const std::uint64_t wider = scene->FrameSignature();
  EXPECT_NE(wider, first) << "a pixel wider";
  // Only the opacity changes here, and that must already alter the signature.
  panel->GetComponent<engine::Graphic>()->SetColor({1, 0, 0, 0.5f});
  Draw();
  EXPECT_NE(scene->FrameSignature(), wider) << "another colour";
  panel->GetComponent<engine::Graphic>()->SetColor({1, 0, 0, 1});
  Draw();
  // With the old colour back the old value returns, so the signature depends on what is drawn and
  // not on how many frames came before.
  EXPECT_EQ(scene->FrameSignature(), wider);
  // Without a font no letters can be drawn, so the check of a changed digit is left out.
  if (painter->HasFont()) {
    text->SetText("正在下载资源  (1.51MB/4.79MB)");
    Draw();
    EXPECT_NE(scene->FrameSignature(), wider) << "another text";
  }
}

TEST_F(SceneRendererTest, KeepsTheTexturesOfFewTextsAndDrawsARepeatedTextFromThem) {
  if (!painter->HasFont()) GTEST_SKIP() << painter->Problem();
  const render::Box box{0, 0, 100, 20};
  painter->Draw("same", box, 12, {255, 255, 255, 255});
  painter->Draw("same", box, 12, {10, 20, 30, 255});
  EXPECT_EQ(painter->CachedCount(), 1u) << "the colour is a tint, not another texture";
  // The font size does call for a texture of its own.
  painter->Draw("same", box, 14, {255, 255, 255, 255});
  EXPECT_EQ(painter->CachedCount(), 2u);
  // 200 different texts would need 200 textures; the count checked below must stay within 64, so
  // old ones have to be dropped.
  for (int i = 0; i < 200; ++i) painter->Draw("status " + std::to_string(i), box, 12, {255, 255, 255, 255});
  EXPECT_LE(painter->CachedCount(), 64u);
}

TEST_F(SceneRendererTest, ShowsThePatchWindowsBarStatusAndBox) {
  if (!painter->HasFont()) GTEST_SKIP() << painter->Problem();
  // The safe area ends 90 pixels below the top, which is nine output rows of notch.
  engine::HostEmulation::SetDeviceScreen(1080, 2340, {0, 0, 1080, 2250});
  auto window = Open<hotlaunch::UIPatch>("UI/UIPatch");
  window->FadeIn(0).Forget();
  window->OnPatchStatesChange("Download");
  for (int i = 0; i < 5; ++i) world.Step(1.0f / 60);
  // 108 × 234: the demo's phone at a tenth.
  SDL_FreeSurface(surface);
  SDL_DestroyRenderer(renderer);
  scene.reset();
  painter.reset();
  // The new objects go into the fixture's own fields, so At, CountInRow and TearDown work on them.
  // Draw does not fit here, since it passes the 100 x 200 size.
  surface = SDL_CreateRGBSurfaceWithFormat(0, 108, 234, 32, SDL_PIXELFORMAT_RGBA32);
  renderer = SDL_CreateSoftwareRenderer(surface);
  painter = std::make_unique<render::TextPainter>(renderer, render::FindFont());
  scene = std::make_unique<render::SceneRenderer>(renderer, *painter);
  // Draws a frame and returns how many pixels of the bar's row have the filling's colour, told by
  // much blue and little red. The picture stays on the surface for the checks that follow.
  auto filled = [&] {
    scene->Draw(world, 108, 234);
    SDL_RenderPresent(renderer);
    // The bar's row: 12 % up the screen.
    const int y = 234 - static_cast<int>(234 * 0.12f);
    int count = 0;
    for (int x = 0; x < 108; ++x) count += At(x, y).b > 200 && At(x, y).r < 150 ? 1 : 0;
    return count;
  };
  const int empty = filled();
  window->OnPatchProgress(0.5f);
  // The bar is given 600 frames, ten seconds of world time, to arrive at its new value before it
  // is measured.
  for (int i = 0; i < 600; ++i) world.Step(1.0f / 60);
  const int half = filled();
  window->OnPatchProgress(1);
  for (int i = 0; i < 600; ++i) world.Step(1.0f / 60);
  const int full = filled();
  EXPECT_EQ(empty, 0);
  // A full bar measures about 86 pixels, so half of it is 43.
  EXPECT_NEAR(half, 43, 2);
  EXPECT_NEAR(full, 86, 2);
  EXPECT_EQ(CountInRow(0, BLACK), 108) << "the notch";
  // No button may be there before the box opens, so the single one found later is the box's OK.
  EXPECT_TRUE(scene->Buttons().empty());
  window->ShowMessageBox("网络异常，请重试！", [] {});
  world.Step(1.0f / 60);
  // Called for the drawing alone, as the button areas are read from the frame that shows the box;
  // the count is of no use here.
  filled();
  ASSERT_EQ(scene->Buttons().size(), 1u) << "the box's OK";
  const render::Box ok = scene->Buttons()[0].area;
  EXPECT_NEAR(ok.width, 32, 1);
  // The middle of the drawn area must lead back to the OK button of the window's own message box.
  EXPECT_EQ(scene->ButtonAt(ok.x + ok.width / 2, ok.y + ok.height / 2).Get(),
            window->MessageBoxes()[0]->OKButton().Get());
}

}  // namespace

// The window on SDL's offscreen video driver: a real SDL window and event queue that needs no
// display. Events are pushed into SDL's queue as the desktop would send them.

#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>

#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/HostEmulation.h>
#include <hotlaunch/platform/engine/Transform.h>
#include <hotlaunch/platform/engine/Ui.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/render/PngFile.h>
#include <hotlaunch/platform/render/Window.h>
#include "tests/support/TempDir.h"

using namespace hotlaunch;

namespace {

// Drives a render window without a display and checks what a caller sees of it: the picture it
// draws, the input it reports and how often it presents a frame. Each test gets a newly opened
// window shaped like a 1080 by 2340 device with a 90 pixel inset at the top. Draw renders the
// world, and Screenshot and Show then work on that picture, so Draw has to come first. Input goes
// from events pushed into SDL's queue through Poll into a WindowInput.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hint has to be set before the window opens, because SDL reads it when its video
    // subsystem starts.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    engine::HostEmulation::SetDeviceScreen(1080, 2340, {0, 0, 1080, 2250});
    auto opened = render::Window::Open("hotlaunch test", 1080, 2340);
    ASSERT_TRUE(opened) << opened.ErrorText();
    window = std::move(*opened);
  }

  void TearDown() override {
    // The window goes first, while the driver it was opened on is still selected. The emulated
    // screen outlives the test, so its inset is taken away again afterwards.
    window.reset();
    SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
    engine::HostEmulation::SetDeviceScreen(1080, 2340, {0, 0, 1080, 2340});
  }

  static void Push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }

  static SDL_Event Key(SDL_Keycode key, Uint8 repeat) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.repeat = repeat;
    event.key.keysym.sym = key;
    return event;
  }

  static SDL_Event WindowEvent(SDL_WindowEventID what) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = what;
    return event;
  }

  engine::World world;
  std::unique_ptr<render::Window> window;
};

TEST_F(WindowTest, HasTheScreensShapeAndWritesWhatItDrewAsAPng) {
  EXPECT_TRUE(window->DrawsOffscreen());
  // The canvas may be smaller than the device but must keep its shape to half a pixel: a width of
  // 500 asks for 1083.3 rows, so 1083 passes and 1084 does not.
  EXPECT_LE(std::fabs(window->CanvasWidth() * 2340.0 / 1080.0 - window->CanvasHeight()), 0.5);
  auto canvas = engine::GameObject::Create("Canvas", engine::TransformKind::Rect);
  canvas->AddComponent<engine::Graphic>()->SetColor({1, 1, 1, 1});
  window->Draw(world);
  test_support::TempDir dir;
  ASSERT_TRUE(window->Screenshot(dir.Path() / "0001-test.png"));
  window->Show();
  auto image = render::ReadPng(dir.Path() / "0001-test.png");
  ASSERT_TRUE(image) << image.ErrorText();
  EXPECT_EQ(image->width, window->CanvasWidth());
  EXPECT_EQ(image->height, window->CanvasHeight());
  // Pixels read as RGBA with alpha in the low byte, so this is opaque black although the graphic
  // is white.
  EXPECT_EQ(image->At(0, 0), 0x000000FFu) << "the inset at the top";
  EXPECT_EQ(image->At(image->width / 2, image->height / 2), 0xFFFFFFFFu);
  EXPECT_FALSE(window->Screenshot(dir.Path() / "0001-test.png" / "0002-test.png")) << "a folder that is a file";
}

TEST_F(WindowTest, TellsEnterPressesClicksAndTheCloseButton) {
  render::WindowInput input;
  window->Poll(input);  // what the window's opening queued
  Push(Key(SDLK_RETURN, 0));
  Push(Key(SDLK_RETURN, 1));  // held down: not another press
  Push(Key(SDLK_KP_ENTER, 0));
  Push(Key(SDLK_a, 0));
  SDL_Event click{};
  click.type = SDL_MOUSEBUTTONDOWN;
  click.button.button = SDL_BUTTON_LEFT;
  click.button.state = SDL_PRESSED;
  click.button.x = 40;
  click.button.y = 120;
  Push(click);
  // Cleared so that the counts below come from this one Poll.
  input = {};
  window->Poll(input);
  EXPECT_EQ(input.enterPresses, 2);
  EXPECT_TRUE(input.clicked);
  EXPECT_FLOAT_EQ(input.clickX, 40);
  EXPECT_FLOAT_EQ(input.clickY, 120);
  EXPECT_FALSE(input.closeRequested);
  Push(WindowEvent(SDL_WINDOWEVENT_CLOSE));
  input = {};
  window->Poll(input);
  EXPECT_TRUE(input.closeRequested);
  EXPECT_EQ(input.enterPresses, 0);
  EXPECT_FALSE(input.clicked);
}

TEST_F(WindowTest, ShowsAPictureOnceUntilItChangesOrTheDesktopAsksAgain) {
  render::WindowInput input;
  window->Poll(input);
  auto canvas = engine::GameObject::Create("Canvas", engine::TransformKind::Rect);
  auto graphic = canvas->AddComponent<engine::Graphic>();
  // The same picture is offered three times: the first is presented and the other two are skipped.
  for (int i = 0; i < 3; ++i) {
    window->Draw(world);
    window->Show();
  }
  EXPECT_EQ(window->FramesShown(), 1);
  EXPECT_EQ(window->FramesSkipped(), 2);
  graphic->SetColor({0, 0, 1, 1});
  window->Draw(world);
  window->Show();
  EXPECT_EQ(window->FramesShown(), 2);
  // The world is unchanged here, so only this event can cause the third presentation.
  Push(WindowEvent(SDL_WINDOWEVENT_EXPOSED));
  window->Poll(input);
  window->Draw(world);
  window->Show();
  EXPECT_EQ(window->FramesShown(), 3) << "uncovered, the window is drawn again";
}

}  // namespace

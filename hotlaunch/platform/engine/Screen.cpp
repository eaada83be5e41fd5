/*
 * Keeps one shared record of display settings that the Screen accessors and the HostEmulation
 * setters both work on. Nothing here talks to a real display: a setter changes the record and the
 * next getter returns what it holds. Sizes, modes and timeouts are stored as given, so callers
 * choose sensible values.
 */
#include <hotlaunch/platform/engine/Screen.h>

#include <hotlaunch/platform/engine/HostEmulation.h>
#include <hotlaunch/platform/engine/Services.h>

namespace hotlaunch::engine {

namespace {

struct ScreenState {
  int width = 1080;
  int height = 2340;
  // Covers the whole default size, so it must change together with width and height above.
  Rect safeArea{0, 0, 1080, 2340};
  ScreenOrientation orientation = ScreenOrientation::AutoRotation;
  bool autorotatePortrait = true;
  bool autorotatePortraitUpsideDown = true;
  bool autorotateLandscapeLeft = true;
  bool autorotateLandscapeRight = true;
  int sleepTimeout = sleep_timeout::SYSTEM_SETTING;
  FullScreenMode fullScreenMode = FullScreenMode::FullScreenWindow;
  int refreshRate = 60;
};

ScreenState g_screen;

}  // namespace

namespace detail {
// Assigning a fresh ScreenState brings back the member initialisers, so a new field is reset as
// soon as it has a default there.
void ResetScreen() { g_screen = {}; }
}  // namespace detail

int Screen::Width() { return g_screen.width; }
int Screen::Height() { return g_screen.height; }
Rect Screen::SafeArea() { return g_screen.safeArea; }
ScreenOrientation Screen::Orientation() { return g_screen.orientation; }
void Screen::SetOrientation(ScreenOrientation orientation) { g_screen.orientation = orientation; }
bool Screen::AutorotateToPortrait() { return g_screen.autorotatePortrait; }
void Screen::SetAutorotateToPortrait(bool allowed) { g_screen.autorotatePortrait = allowed; }
bool Screen::AutorotateToPortraitUpsideDown() { return g_screen.autorotatePortraitUpsideDown; }
void Screen::SetAutorotateToPortraitUpsideDown(bool allowed) { g_screen.autorotatePortraitUpsideDown = allowed; }
bool Screen::AutorotateToLandscapeLeft() { return g_screen.autorotateLandscapeLeft; }
void Screen::SetAutorotateToLandscapeLeft(bool allowed) { g_screen.autorotateLandscapeLeft = allowed; }
bool Screen::AutorotateToLandscapeRight() { return g_screen.autorotateLandscapeRight; }
void Screen::SetAutorotateToLandscapeRight(bool allowed) { g_screen.autorotateLandscapeRight = allowed; }
int Screen::SleepTimeout() { return g_screen.sleepTimeout; }
void Screen::SetSleepTimeout(int timeout) { g_screen.sleepTimeout = timeout; }
FullScreenMode Screen::FullScreen() { return g_screen.fullScreenMode; }
void Screen::SetFullScreenMode(FullScreenMode mode) { g_screen.fullScreenMode = mode; }

// Leaves the safe area and the orientation as they are.
void Screen::SetResolution(int width, int height, FullScreenMode mode, int preferredRefreshRate) {
  g_screen.width = width;
  g_screen.height = height;
  g_screen.fullScreenMode = mode;
  // Zero or less means no preference: with 60 stored, passing 0 keeps 60 and passing 120 stores
  // 120.
  if (preferredRefreshRate > 0) g_screen.refreshRate = preferredRefreshRate;
}

int Screen::RefreshRate() { return g_screen.refreshRate; }

// Takes size and safe area in one call so that the two describe the same device; mode, orientation
// and refresh rate stay.
void HostEmulation::SetDeviceScreen(int width, int height, Rect safeArea) {
  g_screen.width = width;
  g_screen.height = height;
  g_screen.safeArea = safeArea;
}

void HostEmulation::SetSafeArea(Rect safeArea) { g_screen.safeArea = safeArea; }

}  // namespace hotlaunch::engine

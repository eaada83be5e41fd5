#pragma once

#include <hotlaunch/platform/engine/Math.h>

namespace hotlaunch::engine {

enum class ScreenOrientation { Portrait, PortraitUpsideDown, LandscapeLeft, LandscapeRight, AutoRotation };
enum class FullScreenMode { ExclusiveFullScreen, FullScreenWindow, MaximizedWindow, Windowed };

/// Sleep timeout values with a special meaning.
namespace sleep_timeout {
inline constexpr int NEVER_SLEEP = -1;
inline constexpr int SYSTEM_SETTING = -2;
}  // namespace sleep_timeout

/// The device screen: size in pixels, safe area, orientation and power settings.
class Screen {
 public:
  static int Width();
  static int Height();
  /// The part of the screen not covered by notches or rounded corners, in pixels from the lower left.
  static Rect SafeArea();

  static ScreenOrientation Orientation();
  static void SetOrientation(ScreenOrientation orientation);
  static bool AutorotateToPortrait();
  static void SetAutorotateToPortrait(bool allowed);
  static bool AutorotateToPortraitUpsideDown();
  static void SetAutorotateToPortraitUpsideDown(bool allowed);
  static bool AutorotateToLandscapeLeft();
  static void SetAutorotateToLandscapeLeft(bool allowed);
  static bool AutorotateToLandscapeRight();
  static void SetAutorotateToLandscapeRight(bool allowed);

  static int SleepTimeout();
  static void SetSleepTimeout(int timeout);

  static FullScreenMode FullScreen();
  static void SetFullScreenMode(FullScreenMode mode);

  /// Changes the render resolution; Width and Height report it from then on.
  static void SetResolution(int width, int height, FullScreenMode mode, int preferredRefreshRate);
  static int RefreshRate();
};

}  // namespace hotlaunch::engine

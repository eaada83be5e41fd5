#pragma once

#include <string>

#include <jni.h>

#include <hotlaunch/platform/native/AndroidBridge.h>

namespace hotlaunch::testing_support {

/// The process's one Java VM (a process cannot make a second), made on first use with the Java
/// test classes on its class path and handed to the Android bridge. The bridge's player is set to
/// the test player class hotlaunch.test.TestPlayer.
class TestJvm {
 public:
  static JNIEnv* Env();

  /// The player class the tests use, with its field of type hotlaunch.test.TestActivity.
  static native::AndroidPlayer TestPlayer();
  /// Sets TestPlayer.currentActivity: "normal", "throwing", or none (null).
  static void InstallActivity(const char* kind);
  /// The answer of getPropertiesValue; none makes it return null.
  static void SetChannel(const char* channel);
  /// The calls the Java activities received since the last take, one per line.
  static std::string TakeLog();
};

}  // namespace hotlaunch::testing_support

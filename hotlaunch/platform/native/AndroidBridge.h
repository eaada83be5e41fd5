#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <hotlaunch/platform/native/AppShell.h>

// The Java VM of <jni.h> (whose JavaVM is JavaVM_ in C++); callers of this header need not
// include <jni.h>.
struct JavaVM_;

namespace hotlaunch::native {

using JavaVMHandle = ::JavaVM_;

/// A failure on the Java side: a missing class, field or method, or a Java exception. The message
/// is the exception's full description: its toString() and its stack frames.
class JavaError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Where the engine's Android player keeps the current activity. The class name is a build
/// setting (HOTLAUNCH_ANDROID_PLAYER_CLASS); names are JNI class names with slashes.
struct AndroidPlayer {
  std::string className;
  std::string activityField = "currentActivity";
  std::string activityClass = "android/app/Activity";

  /// The build's player class, with the field "currentActivity" of type android.app.Activity.
  static AndroidPlayer FromBuild();
};

/// The JNI bridge to the Android side. libhotlaunch does not link the Java VM: the Android shell
/// (or a test that created a VM) hands it over with SetJavaVM. Called on the main thread.
class AndroidBridge {
 public:
  /// The VM to use; none detaches the bridge.
  static void SetJavaVM(JavaVMHandle* vm);
  static bool HasJavaVM();

  static void SetPlayer(AndroidPlayer player);
  static const AndroidPlayer& Player();

  /// Reads the player class's static current-activity field: the activity as a shell (holding a
  /// global reference for as long as it lives), or none when the field is null. The class handle
  /// is released on every path. Throws JavaError when the VM, the class or the field is missing.
  static std::shared_ptr<IAppShell> LookUpCurrentActivity();

  /// A lookup for AppShell::SetLookup.
  static ShellLookup ActivityLookup() {
    return [] { return LookUpCurrentActivity(); };
  }
};

/// UTF-8 to UTF-16 and back, for Java strings (which are UTF-16). Ill-formed input becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace hotlaunch::native

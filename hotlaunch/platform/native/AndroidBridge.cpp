#include <hotlaunch/platform/native/AndroidBridge.h>

#include <jni.h>

#include <vector>

#include <hotlaunch/platform/base/Text.h>

#ifndef HOTLAUNCH_ANDROID_PLAYER_CLASS
#define HOTLAUNCH_ANDROID_PLAYER_CLASS "com/hotlaunch/player/HotlaunchPlayer"
#endif

namespace hotlaunch::native {

namespace {

JavaVM* g_vm = nullptr;

AndroidPlayer& PlayerSetting() {
  static AndroidPlayer player = AndroidPlayer::FromBuild();
  return player;
}

JNIEnv* Env() {
  if (g_vm == nullptr) throw JavaError("no Java VM is attached to the Android bridge");
  void* env = nullptr;
  const jint status = g_vm->GetEnv(&env, JNI_VERSION_1_6);
  if (status == JNI_EDETACHED) {
    if (g_vm->AttachCurrentThread(&env, nullptr) != JNI_OK) throw JavaError("cannot attach this thread to the Java VM");
  } else if (status != JNI_OK) {
    throw JavaError("the Java VM does not offer JNI 1.6");
  }
  return static_cast<JNIEnv*>(env);
}

/// Frees every local reference made while it lives, on every path: native threads that call
/// into Java never return to it, so nothing else would.
class LocalFrame {
 public:
  explicit LocalFrame(JNIEnv* env) : env_(env) {
    if (env_->PushLocalFrame(16) != JNI_OK) {
      env_->ExceptionClear();
      throw JavaError("out of Java local references");
    }
  }
  ~LocalFrame() { env_->PopLocalFrame(nullptr); }
  LocalFrame(const LocalFrame&) = delete;
  LocalFrame& operator=(const LocalFrame&) = delete;

 private:
  JNIEnv* env_;
};

std::string ToUtf8(JNIEnv* env, jstring text) {
  const jsize length = env->GetStringLength(text);
  const jchar* chars = env->GetStringChars(text, nullptr);
  if (chars == nullptr) {
    env->ExceptionClear();
    throw JavaError("cannot read a Java string");
  }
  std::string utf8 =
      Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(chars), static_cast<std::size_t>(length)));
  env->ReleaseStringChars(text, chars);
  return utf8;
}

jstring ToJava(JNIEnv* env, const std::string& text) {
  const std::u16string utf16 = Utf8ToUtf16(text);
  jstring java = env->NewString(reinterpret_cast<const jchar*>(utf16.data()), static_cast<jsize>(utf16.size()));
  if (java == nullptr) {
    env->ExceptionClear();
    throw JavaError("cannot make a Java string");
  }
  return java;
}

/// toString() of a throwable and its stack frames; never throws.
std::string Describe(JNIEnv* env, jthrowable error) {
  std::string description = "a Java exception";
  jclass throwable = env->FindClass("java/lang/Throwable");
  if (throwable == nullptr) {
    env->ExceptionClear();
    return description;
  }
  jmethodID toString = env->GetMethodID(throwable, "toString", "()Ljava/lang/String;");
  jmethodID getStackTrace = env->GetMethodID(throwable, "getStackTrace", "()[Ljava/lang/StackTraceElement;");
  if (toString == nullptr || getStackTrace == nullptr) {
    env->ExceptionClear();
    return description;
  }
  auto text = static_cast<jstring>(env->CallObjectMethod(error, toString));
  if (env->ExceptionCheck() || text == nullptr) {
    env->ExceptionClear();
    return description;
  }
  try {
    description = ToUtf8(env, text);
    auto frames = static_cast<jobjectArray>(env->CallObjectMethod(error, getStackTrace));
    if (env->ExceptionCheck() || frames == nullptr) {
      env->ExceptionClear();
      return description;
    }
    jclass element = env->FindClass("java/lang/StackTraceElement");
    jmethodID frameText = element ? env->GetMethodID(element, "toString", "()Ljava/lang/String;") : nullptr;
    if (frameText == nullptr) {
      env->ExceptionClear();
      return description;
    }
    const jsize count = env->GetArrayLength(frames);
    for (jsize i = 0; i < count; ++i) {
      jobject frame = env->GetObjectArrayElement(frames, i);
      auto line = static_cast<jstring>(env->CallObjectMethod(frame, frameText));
      if (env->ExceptionCheck() || line == nullptr) {
        env->ExceptionClear();
        break;
      }
      description += "\n  at " + ToUtf8(env, line);
      env->DeleteLocalRef(line);
      env->DeleteLocalRef(frame);
    }
  } catch (const JavaError&) {
    env->ExceptionClear();
  }
  return description;
}

/// Throws a JavaError for a pending Java exception (clearing it), or for a null result.
void CheckJava(JNIEnv* env, bool failed, const std::string& what) {
  if (env->ExceptionCheck()) {
    jthrowable error = env->ExceptionOccurred();
    env->ExceptionClear();
    throw JavaError(Describe(env, error));
  }
  if (failed) throw JavaError(what);
}

/// The current activity, held by a global reference.
class JavaActivity final : public IAppShell {
 public:
  JavaActivity(JNIEnv* env, jobject activity) : activity_(env->NewGlobalRef(activity)) {}
  ~JavaActivity() override {
    void* env = nullptr;
    if (g_vm != nullptr && g_vm->GetEnv(&env, JNI_VERSION_1_6) == JNI_OK)
      static_cast<JNIEnv*>(env)->DeleteGlobalRef(activity_);
  }
  JavaActivity(const JavaActivity&) = delete;
  JavaActivity& operator=(const JavaActivity&) = delete;

  std::optional<std::string> GetProperty(const std::string& key) override {
    JNIEnv* env = Env();
    LocalFrame frame(env);
    jmethodID method = Method(env, "getPropertiesValue", "(Ljava/lang/String;)Ljava/lang/String;");
    jstring argument = ToJava(env, key);
    auto value = static_cast<jstring>(env->CallObjectMethod(activity_, method, argument));
    CheckJava(env, false, {});
    if (value == nullptr) return std::nullopt;
    return ToUtf8(env, value);
  }

  void Report(const std::string& eventName, const std::string& eventValue) override {
    JNIEnv* env = Env();
    LocalFrame frame(env);
    jmethodID method = Method(env, "shushuReport", "(Ljava/lang/String;Ljava/lang/String;)V");
    jstring name = ToJava(env, eventName);
    jstring value = ToJava(env, eventValue);
    env->CallVoidMethod(activity_, method, name, value);
    CheckJava(env, false, {});
  }

 private:
  jmethodID Method(JNIEnv* env, const char* name, const char* signature) {
    jclass type = env->GetObjectClass(activity_);
    jmethodID method = env->GetMethodID(type, name, signature);
    CheckJava(env, method == nullptr, std::string("no method ") + name + signature + " on the activity");
    return method;
  }

  jobject activity_;
};

}  // namespace

AndroidPlayer AndroidPlayer::FromBuild() { return AndroidPlayer{HOTLAUNCH_ANDROID_PLAYER_CLASS}; }

void AndroidBridge::SetJavaVM(JavaVMHandle* vm) { g_vm = vm; }
bool AndroidBridge::HasJavaVM() { return g_vm != nullptr; }
void AndroidBridge::SetPlayer(AndroidPlayer player) { PlayerSetting() = std::move(player); }
const AndroidPlayer& AndroidBridge::Player() { return PlayerSetting(); }

std::shared_ptr<IAppShell> AndroidBridge::LookUpCurrentActivity() {
  JNIEnv* env = Env();
  const AndroidPlayer& player = PlayerSetting();
  // The frame releases the class handle, and every other local reference, on every path.
  LocalFrame frame(env);
  jclass playerClass = env->FindClass(player.className.c_str());
  CheckJava(env, playerClass == nullptr, "no class " + player.className);
  const std::string type = "L" + player.activityClass + ";";
  jfieldID field = env->GetStaticFieldID(playerClass, player.activityField.c_str(), type.c_str());
  CheckJava(env, field == nullptr, "no static field " + player.activityField + " on " + player.className);
  jobject activity = env->GetStaticObjectField(playerClass, field);
  CheckJava(env, false, {});
  if (activity == nullptr) return nullptr;
  return std::make_shared<JavaActivity>(env, activity);
}

// --- UTF-16 ---

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    const char32_t code = base::DecodeUtf8(utf8, pos);
    if (code >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t code = utf16[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    }
    base::AppendUtf8(out, code);  // a lone surrogate becomes U+FFFD
  }
  return out;
}

}  // namespace hotlaunch::native

/*
 * Starts one Java VM inside the test process and drives the Java test classes in it through JNI.
 * The helpers that reach into Java get their environment from Env, which creates the VM on the
 * first call, and then look up classes and methods by name. A failed lookup or a pending Java
 * exception becomes a C++ runtime_error. The VM pointer is the only state kept between calls.
 */
#include "tests/support/TestJvm.h"

#include <stdexcept>
#include <string>

using namespace hotlaunch;

extern "C" {
// The Java VM keeps allocations of its own until the process ends; they are not ours to report.
const char* __lsan_default_suppressions() { return "leak:libjvm.so\nleak:libjli.so\nleak:libjava.so\n"; }
}

namespace hotlaunch::testing_support {

namespace {

JavaVM* g_vm = nullptr;

// A pending Java exception counts as a failure even when ok is true, which is how CallStatic
// checks a void call. It is cleared before the throw, because few JNI calls are allowed while one
// is pending.
void Check(JNIEnv* env, bool ok, const char* what) {
  if (env->ExceptionCheck()) {
    env->ExceptionDescribe();
    env->ExceptionClear();
    ok = false;
  }
  if (!ok) throw std::runtime_error(std::string("test JVM: ") + what);
}

void CallStatic(const char* className, const char* method, const char* signature, const char* argument) {
  JNIEnv* env = TestJvm::Env();
  jclass type = env->FindClass(className);
  Check(env, type != nullptr, className);
  jmethodID id = env->GetStaticMethodID(type, method, signature);
  Check(env, id != nullptr, method);
  jstring text = argument ? env->NewStringUTF(argument) : nullptr;
  env->CallStaticVoidMethod(type, id, text);
  Check(env, true, method);
  if (text) env->DeleteLocalRef(text);
  env->DeleteLocalRef(type);
}

}  // namespace

JNIEnv* TestJvm::Env() {
  if (g_vm == nullptr) {
    std::string classPath = std::string("-Djava.class.path=") + HOTLAUNCH_TEST_JAVA_CLASSES;
    std::string heap = "-Xmx64m";
    JavaVMOption options[2];
    // The options only point at the text, so classPath and heap must live until JNI_CreateJavaVM
    // returns.
    options[0].optionString = classPath.data();
    options[1].optionString = heap.data();
    JavaVMInitArgs arguments{};
    arguments.version = JNI_VERSION_10;
    arguments.nOptions = 2;
    arguments.options = options;
    arguments.ignoreUnrecognized = JNI_FALSE;
    void* env = nullptr;
    if (JNI_CreateJavaVM(&g_vm, &env, &arguments) != JNI_OK) throw std::runtime_error("JNI_CreateJavaVM failed");
  }
  native::AndroidBridge::SetJavaVM(g_vm);
  void* env = nullptr;
  // Only an attached thread gets an environment. The thread that created the VM is attached; on
  // one that is not, env stays null.
  g_vm->GetEnv(&env, JNI_VERSION_10);
  return static_cast<JNIEnv*>(env);
}

native::AndroidPlayer TestJvm::TestPlayer() {
  return native::AndroidPlayer{"hotlaunch/test/TestPlayer", "currentActivity", "hotlaunch/test/TestActivity"};
}

void TestJvm::InstallActivity(const char* kind) {
  CallStatic("hotlaunch/test/TestPlayer", "install", "(Ljava/lang/String;)V", kind);
}

void TestJvm::SetChannel(const char* channel) {
  CallStatic("hotlaunch/test/TestActivity", "setChannel", "(Ljava/lang/String;)V", channel);
}

std::string TestJvm::TakeLog() {
  JNIEnv* env = Env();
  jclass type = env->FindClass("hotlaunch/test/TestActivity");
  Check(env, type != nullptr, "TestActivity");
  jmethodID id = env->GetStaticMethodID(type, "takeLog", "()Ljava/lang/String;");
  Check(env, id != nullptr, "takeLog");
  auto text = static_cast<jstring>(env->CallStaticObjectMethod(type, id));
  Check(env, text != nullptr, "takeLog");
  const char* chars = env->GetStringUTFChars(text, nullptr);  // the log is ASCII
  std::string log(chars);
  env->ReleaseStringUTFChars(text, chars);
  env->DeleteLocalRef(text);
  env->DeleteLocalRef(type);
  return log;
}

}  // namespace hotlaunch::testing_support

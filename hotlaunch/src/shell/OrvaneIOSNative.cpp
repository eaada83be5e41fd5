#include <hotlaunch/src/shell/OrvaneIOSNative.h>

#if defined(HOTLAUNCH_IOS)
#include <cstdlib>

// The plug-in's functions, linked into the application. They return strings allocated with
// malloc, which the caller frees.
extern "C" char* GetDeviceInfo();
extern "C" char* GetPropertiesValue(const char* key);
#endif

namespace hotlaunch {

#if defined(HOTLAUNCH_IOS)
namespace {
std::string TakeNativeString(char* text) {
  if (text == nullptr) return {};
  std::string copy(text);
  std::free(text);
  return copy;
}
}  // namespace

std::string OrvaneIOSNative::GetDeviceInfo() { return TakeNativeString(::GetDeviceInfo()); }
std::string OrvaneIOSNative::GetPropertiesValue(const std::string& key) {
  return TakeNativeString(::GetPropertiesValue(key.c_str()));
}
#else
std::string OrvaneIOSNative::GetDeviceInfo() { return {}; }
std::string OrvaneIOSNative::GetPropertiesValue(const std::string&) { return {}; }
#endif

}  // namespace hotlaunch

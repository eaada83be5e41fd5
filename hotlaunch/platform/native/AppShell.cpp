/*
 * Keeps one lookup function for the whole process that decides which native side of the app is
 * active: the setters replace it, and LookUp runs it afresh on each call, so an activity lookup
 * reads the current activity at that moment.
 */
#include <hotlaunch/platform/native/AppShell.h>

#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/native/AndroidBridge.h>
#include <hotlaunch/platform/native/DesktopShell.h>

namespace hotlaunch::native {

namespace {
ShellLookup& Lookup() {
  static ShellLookup lookup;
  return lookup;
}
}  // namespace

void AppShell::SetLookup(ShellLookup lookup) { Lookup() = std::move(lookup); }

void AppShell::Use(std::shared_ptr<IAppShell> shell) {
  Lookup() = [shell = std::move(shell)] { return shell; };
}

void AppShell::Clear() { Lookup() = nullptr; }

void AppShell::UseDefault(const std::filesystem::path& appJson, const std::filesystem::path& sandbox,
                          std::function<void(const std::string& line)> trace) {
  if (engine::Application::Platform() == engine::RuntimePlatform::Android && AndroidBridge::HasJavaVM()) {
    SetLookup(AndroidBridge::ActivityLookup());
  } else {
    Use(DesktopShell::ForProject(appJson, sandbox, std::move(trace)));
  }
}

// An empty std::function would throw std::bad_function_call when called, so it is tested first and
// yields none.
std::shared_ptr<IAppShell> AppShell::LookUp() { return Lookup() ? Lookup()() : nullptr; }

}  // namespace hotlaunch::native

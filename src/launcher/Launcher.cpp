#include "src/launcher/Launcher.h"

#include "platform/engine/Application.h"
#include "platform/engine/ComponentRegistry.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Log.h"
#include "platform/engine/Screen.h"

namespace hotlaunch {

namespace {
engine::Ref<Launcher> g_instance;
}

engine::Ref<Launcher> Launcher::Instance() { return g_instance; }

void Launcher::Awake() {
  // Returning here leaves g_instance on the first launcher and does not apply the application
  // settings again.
  if (g_instance && g_instance.Get() != this) {
    engine::Log::Warning("检测到多个 Launcher 实例，已自动销毁旧的物体: " + gameObject().Name());
    engine::Destroy(&gameObject());
    return;
  }
  g_instance = this;
  gameObject().DontDestroyOnLoad();
  InitApplicationSettings();
}

void Launcher::InitApplicationSettings() {
  engine::Screen::SetOrientation(engine::ScreenOrientation::Portrait);
  engine::Screen::SetAutorotateToLandscapeLeft(false);
  engine::Screen::SetAutorotateToLandscapeRight(false);
  engine::Screen::SetAutorotateToPortrait(true);
  engine::Screen::SetAutorotateToPortraitUpsideDown(false);
  engine::Screen::SetSleepTimeout(engine::sleep_timeout::NEVER_SLEEP);
  engine::Application::SetRunInBackground(true);
  engine::Application::SetTargetFrameRate(60);
}

void Launcher::OnApplicationPause(bool paused) { OnApplactionPause.Invoke(paused); }

void Launcher::OnApplicationFocus(bool hasFocus) {
  // Regaining focus counts as a pause notification with true, as the game logic expects.
  if (hasFocus) OnApplactionPause.Invoke(true);
}

void Launcher::OnApplicationQuit() { OnApplactionQuit.Invoke(); }

}  // namespace hotlaunch

using hotlaunch::Launcher;
HOTLAUNCH_REGISTER_COMPONENT(Launcher)

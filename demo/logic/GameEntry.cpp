#include "demo/logic/GameEntry.h"
#include "demo/logic/LogoFlight.h"

#include <fmt/format.h>

#include <cstdlib>

#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/hotload/ModuleRegistry.h>
#include <hotlaunch/platform/package/ResourceManager.h>
#include <hotlaunch/platform/package/ResourcePackage.h>
#include <hotlaunch/platform/tasks/Scheduler.h>
#include <hotlaunch/src/core/LogUtil.h>
#include <hotlaunch/src/core/UpdateEventControl.h>
#include <hotlaunch/src/launcher/Launcher.h>
#include <hotlaunch/src/patch/AppMetadata.h>

using namespace hotlaunch;

namespace demo {

namespace {

/// Counts the frames and the game time of the play, fed by the frame hub.
struct PlayClock {
  int frames = 0;
  double seconds = 0;
  void Tick() {
    ++frames;
    seconds += engine::World::Current().Time().deltaTime;
  }
};

/// Keeps the clock on the frame hub while it lives, also when the world shuts down mid-play.
class HubListener {
 public:
  explicit HubListener(PlayClock& clock)
      : hub_(hotlaunch::UpdateEventControl::Instance()),
        listener_(hotlaunch::UpdateEventControl::Listener::Bind<&PlayClock::Tick>(&clock)) {
    if (hub_) hub_->AddUpdateListener(listener_);
  }
  ~HubListener() {
    if (hub_) hub_->RemoveUpdateListener(listener_);
  }
  HubListener(const HubListener&) = delete;
  HubListener& operator=(const HubListener&) = delete;
  bool Attached() const { return static_cast<bool>(hub_); }

 private:
  engine::Ref<hotlaunch::UpdateEventControl> hub_;
  hotlaunch::UpdateEventControl::Listener listener_;
};

/// Loads the title art from the game's package, as the game's first screen does; the package checks
/// the bytes against their hash, and fetches a damaged cached copy again.
tasks::Task<> LoadTitleArt(std::shared_ptr<package::ResourcePackage> package) {
  auto handle = package->LoadRawFileAsync(std::string(TITLE_ART), 0);
  co_await tasks::WaitFor(*handle);
  if (handle->Status() == package::EOperationStatus::Succeed) {
    hotlaunch::LogUtil::Log(
        fmt::format("[GameEntry] title art {} loaded ({} bytes)", TITLE_ART, handle->GetRawFileData().size()));
  } else {
    hotlaunch::LogUtil::Warning(
        fmt::format("[GameEntry] cannot load the title art {}: {}", TITLE_ART, handle->Error()));
  }
  handle->Release();
}

}  // namespace

std::string Greeting() {
  std::string greeting = fmt::format("[GameEntry] Hello from {} {}: the game logic is running",
                                     engine::Application::ProductName(), engine::Application::Version());
  auto launcher = hotlaunch::Launcher::Instance();
  if (launcher && launcher->Metadata()) {
    const hotlaunch::AppMetadata& metadata = *launcher->Metadata();
    greeting += fmt::format(" (configuration {} for mark \"{}\", game server {}, notices at {})", metadata.Version(),
                            metadata.MarkType(), metadata.GetAccountAddress(), metadata.NoticeUrl());
  }
  return greeting;
}

tasks::Task<> EnterGame() {
#if defined(HOTLAUNCH_DEMO_CRASH_ON_ENTER)
  // The broken update of `hotlaunch demo --crash-on-enter`: the process dies, as with a native
  // crash, before the game logic could report anything.
  hotlaunch::LogUtil::Error("[GameEntry] this version crashes on entry");
  std::abort();
#endif
  hotlaunch::LogUtil::Log(Greeting());
  PlayClock clock;
  HubListener listener(clock);
  if (!listener.Attached())
    hotlaunch::LogUtil::Warning("[GameEntry] no UpdateEventControl in the scene; frames are not counted");
  std::shared_ptr<package::ResourcePackage> package = package::ResourceManager::GetDefaultPackage();
  if (package && package->CheckLocationValid(std::string(TITLE_ART))) co_await LoadTitleArt(std::move(package));
  // The game's own scene: the logo flies its curve while the game plays.
  LogoFlight::Launch(static_cast<float>(PLAY_SECONDS));
  co_await tasks::Delay(PLAY_SECONDS);
  // The game is up and playing: this version works on this device.
  if (auto launcher = hotlaunch::Launcher::Instance()) launcher->ReportHealthy();
  hotlaunch::LogUtil::Log(fmt::format("[GameEntry] played {:.2f} s of game time in {} frames; leaving EnterGame",
                                      clock.seconds, clock.frames));
}

}  // namespace demo

HOTLOAD_MODULE(registry) { registry.DeclareType("GameEntry").StaticMethod("EnterGame", &demo::EnterGame); }

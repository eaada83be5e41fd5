#include <hotlaunch/src/screen/SafeAreaDriver.h>

#include <hotlaunch/platform/engine/ComponentRegistry.h>
#include <hotlaunch/platform/engine/World.h>

namespace hotlaunch {

namespace {

std::shared_ptr<ISafeAreaService> g_service;

/// The published service belongs to the engine world it was made in: a new world (a new run of
/// the engine) starts without one.
class PublishedServiceReset final : public engine::FrameHook {
 public:
  void OnFrame(engine::FramePhase) override {}
  void OnWorldShutdown() override {
    g_service.reset();
    if (world != nullptr) world->RemoveFrameHook(this);
    world = nullptr;
  }
  void Watch(engine::World& current) {
    if (world == &current) return;
    if (world != nullptr) world->RemoveFrameHook(this);
    world = &current;
    current.AddFrameHook(this);
  }

 private:
  engine::World* world = nullptr;
};

PublishedServiceReset g_reset;

}  // namespace

std::shared_ptr<ISafeAreaService> SafeAreaDriver::Service() { return g_service; }

void SafeAreaDriver::Awake() {
  service = std::make_shared<SafeAreaService>();
  g_service = service;
  g_reset.Watch(engine::World::Current());
  service->Recalculate();
}

void SafeAreaDriver::Update() { service->Tick(); }

}  // namespace hotlaunch

using hotlaunch::SafeAreaDriver;
HOTLAUNCH_REGISTER_COMPONENT(SafeAreaDriver)

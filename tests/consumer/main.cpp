// A game-side program on the installed library: the frame hub and a task in one world.
#include <cstdio>

#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/tasks/Scheduler.h>
#include <hotlaunch/src/core/UpdateEventControl.h>

namespace {

hotlaunch::tasks::Task<> Wait(int* done) {
  co_await hotlaunch::tasks::Delay(0.5);
  *done = 1;
}

}  // namespace

int main() {
  hotlaunch::engine::World world;
  int ticks = 0;
  int done = 0;
  auto hub = hotlaunch::engine::GameObject::Create("hub")->AddComponent<hotlaunch::UpdateEventControl>();
  hub->AddUpdateListener([&ticks] { ++ticks; });
  Wait(&done).Forget();
  for (int i = 0; i < 4; ++i) world.Step(0.25f);
  std::printf("ticks=%d done=%d\n", ticks, done);
  return ticks == 4 && done == 1 ? 0 : 1;
}

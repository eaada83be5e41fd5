// A well-formed game-logic module: its entry task waits one second of game time.
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/hotload/ModuleRegistry.h>
#include <hotlaunch/platform/tasks/Scheduler.h>

using namespace hotlaunch;

namespace {

// Counts calls of EnterGame inside the module's own data; the host reads it through the registered
// EntryCount method.
int g_entries = 0;

tasks::Task<> EnterGame() {
  ++g_entries;
  engine::Log::Info("good module: entered");
  co_await tasks::Delay(1.0);
  engine::Log::Info("good module: finished");
}

tasks::Task<int> Answer() {
  // Waiting a frame first makes the value arrive through a suspended task.
  co_await tasks::NextFrame();
  co_return 42;
}

}  // namespace

// Each method is found by type name plus method name, so these strings must match what the host
// asks for.
HOTLOAD_MODULE(registry) {
  registry.DeclareType("GameEntry")
      .StaticMethod("EnterGame", &EnterGame)
      .StaticMethod("Answer", &Answer)
      .StaticMethod("EntryCount", [] { return g_entries; });
  registry.DeclareType("Tools.Version").StaticMethod("Name", [] { return std::string("good"); });
}

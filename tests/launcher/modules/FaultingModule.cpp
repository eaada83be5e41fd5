// A game-logic module whose entry writes to memory it may not touch: a native crash (SIGSEGV) in
// the game logic.
#include <sys/mman.h>

#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/hotload/ModuleRegistry.h>
#include <hotlaunch/platform/tasks/Scheduler.h>

using namespace hotlaunch;

namespace {

tasks::Task<> EnterGame() {
  engine::Log::Info("faulting module: entered");
  // A page without access: the write faults, whatever the build's instrumentation checks first.
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page != MAP_FAILED) *static_cast<volatile char*>(page) = 1;
  co_return;
}

}  // namespace

HOTLOAD_MODULE(registry) { registry.DeclareType("GameEntry").StaticMethod("EnterGame", &EnterGame); }

// Game logic in Lua beside native game logic, in the same run: a per-frame listener on the frame
// hub (Lua and native), a coroutine that waits one frame at a time (Lua and native), and the heap
// allocations per steady frame outside the Lua heap, which has an allocator of its own (realloc):
// allocs_per_frame counts operator new, mallocs_per_frame every malloc (the C++ runtime's
// exception objects too, which a Lua built as C++ would make at every coroutine yield).
// Targets: a Lua listener call under 150 ns; zero allocations per steady frame; the listener call
// and the resume within 20 % of 42 ns and 124 ns, their cost before the sandbox's watchdog, the
// guarded coroutine library and the checked waits (the native anchors of the same run beside them).
//
//   build/bin/bench_lua_logic      (the release build)

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/hotload/ModuleBundle.h>
#include <hotlaunch/platform/hotload/Runtime.h>
#include <hotlaunch/platform/hotload/VerifiedModule.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/tasks/Scheduler.h>
#include <hotlaunch/src/core/UpdateEventControl.h>
#include "bench/AllocationCounter.h"

using namespace hotlaunch;

namespace bench {
inline std::atomic<long long> g_mallocs{0};
}

// Every malloc of the process, counted; the Lua heap grows by realloc and is not counted.
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* malloc(std::size_t size) {
  bench::g_mallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}

namespace {

constexpr int LISTENERS = 1000;
constexpr int COROUTINES = 1000;

/// The bench's game logic: listeners of three weights and a coroutine that waits frame by frame.
constexpr const char* LOGIC = R"(
  calls = 0
  local function count() calls = calls + 1 end
  local ball
  local function move()
    local x, y, z = ball:GetLocalPosition()
    ball:SetLocalPosition(x + Time.deltaTime(), y, z)
  end
  local Bench = {}
  function Bench.AddCounting() UpdateEventControl.AddUpdateListener(count) end
  function Bench.AddMoving()
    ball = GameObject.Find("Ball")
    UpdateEventControl.AddUpdateListener(move)
  end
  function Bench.EveryFrame() while true do tasks.NextFrame() end end
  return { Bench = Bench }
)";

[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "bench_lua_logic: %s\n", message.c_str());
  std::exit(1);
}

/// The logic loaded as the launcher loads a module: signed, verified, by the runtime.
const hotload::Module& LoadLogic() {
  static const hotload::Module* module = [] {
    const std::string bytes = hotload::WriteModuleBundle({{"main", hotload::ChunkKind::Source, LOGIC}});
    auto keys = base::Ed25519::Generate();
    if (!keys) Die("cannot make a key pair: " + keys.ErrorText());
    auto signature = base::Ed25519::Sign(keys->secretKeyPem, bytes);
    if (!signature) Die("cannot sign the bench's bundle: " + signature.ErrorText());
    auto verified = hotload::VerifyModule("Hotfix.dll", bytes, *signature, keys->publicKeyHex);
    if (!verified) Die(verified.ErrorText());
    auto loaded = hotload::Runtime::LoadModule(*verified);
    if (!loaded) Die(loaded.ErrorText());
    return *loaded;
  }();
  return *module;
}

void Invoke(const char* method) {
  tasks::Task<> task = LoadLogic().GetStaticMethod("Bench", method).InvokeAwaitable();
  if (task.IsFaulted()) task.Result();
  task.Forget();
}

void StepFrames(benchmark::State& state, engine::World& world, int items, const char* perItem) {
  for (int i = 0; i < 3; ++i) world.Step(1.0f / 60);  // first calls done, buffers grown
  long long allocations = 0;
  long long mallocs = 0;
  long long frames = 0;
  for (auto _ : state) {
    const long long before = bench::Allocations();
    const long long mallocsBefore = bench::g_mallocs.load(std::memory_order_relaxed);
    world.Step(1.0f / 60);
    allocations += bench::Allocations() - before;
    mallocs += bench::g_mallocs.load(std::memory_order_relaxed) - mallocsBefore;
    ++frames;
  }
  state.counters[perItem] = benchmark::Counter(static_cast<double>(items) * static_cast<double>(frames),
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_frame"] = static_cast<double>(allocations) / static_cast<double>(frames);
  state.counters["mallocs_per_frame"] = static_cast<double>(mallocs) / static_cast<double>(frames);
}

struct NativeCounter {
  std::uint64_t calls = 0;
  void Count() { ++calls; }
};

struct Scene {
  engine::World world;
  engine::Ref<hotlaunch::UpdateEventControl> hub =
      engine::GameObject::Create("Hub")->AddComponent<hotlaunch::UpdateEventControl>();
  engine::Ref<engine::GameObject> ball = engine::GameObject::Create("Ball");
};

/// Frames of a scene in which the script's function was called count times (each call adds one
/// per-frame listener or coroutine), with the cost of one of them per frame under the counter.
void LuaFrames(benchmark::State& state, const char* function, int count, const char* counter, const char* label) {
  Scene scene;
  for (int i = 0; i < count; ++i) Invoke(function);
  StepFrames(state, scene.world, count, counter);
  state.SetLabel(label);
}

void BM_NativeListener(benchmark::State& state) {
  Scene scene;
  NativeCounter counter;
  for (int i = 0; i < LISTENERS; ++i) {
    scene.hub->AddUpdateListener(hotlaunch::UpdateEventControl::Listener::Bind<&NativeCounter::Count>(&counter));
  }
  StepFrames(state, scene.world, LISTENERS, "s_per_call");
  state.SetLabel("the anchor: a bound C++ method");
}

void BM_LuaListener(benchmark::State& state) {
  LuaFrames(state, "AddCounting", LISTENERS, "s_per_call",
            "target: < 150 ns per call (and within 20 % of 42 ns), 0 allocations per frame");
}

void BM_LuaListenerUsingBindings(benchmark::State& state) {
  LuaFrames(state, "AddMoving", LISTENERS, "s_per_call",
            "moves a scene object by Time.deltaTime: 0 allocations per frame");
}

tasks::Task<> NativeEveryFrame() {
  while (true) co_await tasks::NextFrame();
}

void BM_NativeCoroutineWaitingFrames(benchmark::State& state) {
  Scene scene;
  for (int i = 0; i < COROUTINES; ++i) NativeEveryFrame().Forget();
  StepFrames(state, scene.world, COROUTINES, "s_per_resume");
  state.SetLabel("the anchor: a C++ task awaiting NextFrame");
}

void BM_LuaCoroutineWaitingFrames(benchmark::State& state) {
  LuaFrames(state, "EveryFrame", COROUTINES, "s_per_resume",
            "a Lua coroutine on tasks.NextFrame: within 20 % of 124 ns, 0 allocations per frame");
}

}  // namespace

BENCHMARK(BM_NativeListener);
BENCHMARK(BM_LuaListener);
BENCHMARK(BM_LuaListenerUsingBindings);
BENCHMARK(BM_NativeCoroutineWaitingFrames);
BENCHMARK(BM_LuaCoroutineWaitingFrames);
BENCHMARK_MAIN();

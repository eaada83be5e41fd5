// The per-frame cost of the game logic's services: a frame with 1,000 registered singletons and
// 10,000 per-frame listeners, and a safe-area check with no change. Heap allocations are counted
// by the replaced global operator new of AllocationCounter.h (the library's allocations resolve to
// it as well). Targets: zero allocations per steady frame; the tick without change under 20 ns
// with zero allocations.

#include <benchmark/benchmark.h>

#include "bench/AllocationCounter.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/src/core/Singleton.h>
#include <hotlaunch/src/core/UpdateEventControl.h>
#include <hotlaunch/src/screen/SafeAreaService.h>

using namespace hotlaunch;

// --- the scene of the frame ---

namespace {

constexpr int SERVICES = 1000;
constexpr int LISTENERS = 10000;
// A power of two, 0.015625, which a float holds exactly, so every step passes the same delta
// without rounding.
constexpr float FRAME = 1.0f / 64;

// Each N makes a class of its own, so one template gives CreateSingleton a thousand distinct
// types.
template <int N>
class BenchService final : public hotlaunch::ISingleton {
 public:
  void Initialize() override {}
  // DoNotOptimize makes the sum count as used; without it the compiler could drop the addition and
  // leave an empty call to measure.
  void Update(float deltaTime) override { benchmark::DoNotOptimize(elapsed += deltaTime); }
  void OnDestroy() override {}

 private:
  float elapsed = 0;
};

struct Counter {
  std::uint64_t calls = 0;
  void Tick() { benchmark::DoNotOptimize(++calls); }
};

/// A world with the registry's driver, SERVICES services and an update hub with LISTENERS
/// listeners.
class ServiceScene {
 public:
  // The vector gets its full size here and never grows afterwards, because the listeners bound
  // below keep the addresses of its elements. The world, a member too, already exists when the
  // body creates the singletons and the hub.
  ServiceScene() : counters(LISTENERS) {
    hotlaunch::Singleton::Initialize();
    // The lambda is called on the spot with the integers 0 to 999, and the fold over the comma
    // creates the services in that order. Priorities fall between 0 and 17: N = 3 gives 0, N = 16
    // gives 17 and N = 17 gives 1.
    [&]<int... N>(std::integer_sequence<int, N...>) {
      // Mixed priorities, so that the first tick really sorts.
      (hotlaunch::Singleton::CreateSingleton<BenchService<N>>(N % 3 == 0 ? 0 : N % 17 + 1), ...);
    }
    (std::make_integer_sequence<int, SERVICES>{});
    auto hub = engine::GameObject::Create("hub")->AddComponent<hotlaunch::UpdateEventControl>();
    // By reference, since a copy would bind the address of a loop variable that is gone after its
    // turn.
    for (Counter& counter : counters) {
      hub->AddUpdateListener(hotlaunch::UpdateEventControl::Listener::Bind<&Counter::Tick>(&counter));
    }
    for (int i = 0; i < 8; ++i) world.Step(FRAME);  // sorted, started, buffers grown
  }
  // A destructor's body runs before the members are destroyed, so the singletons are torn down
  // while the world still exists.
  ~ServiceScene() { hotlaunch::Singleton::OnDestroy(); }

  engine::World world;
  std::vector<Counter> counters;
};

struct Figures {
  double nanosecondsPerFrame = 0;
  double nanosecondsPerCall = 0;
  double allocationsPerFrame = 0;
};

// Expects a scene already warmed up and frames above zero. The allocation counter is read outside
// the two clock readings, so reading it adds nothing to the time. The time per call is the whole
// frame divided by 11,000, the world's own work included: a frame of 110,000 ns gives 10 ns.
Figures MeasureFrames(ServiceScene& scene, int frames) {
  const long long allocationsBefore = bench::Allocations();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) scene.world.Step(FRAME);
  const auto stop = std::chrono::steady_clock::now();
  const long long allocations = bench::Allocations() - allocationsBefore;
  Figures figures;
  figures.nanosecondsPerFrame = std::chrono::duration<double, std::nano>(stop - start).count() / frames;
  figures.nanosecondsPerCall = figures.nanosecondsPerFrame / (SERVICES + LISTENERS);
  figures.allocationsPerFrame = static_cast<double>(allocations) / frames;
  return figures;
}

Figures MeasureSafeAreaTicks(hotlaunch::SafeAreaService& service, int ticks) {
  const long long allocationsBefore = bench::Allocations();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < ticks; ++i) {
    service.Tick();
    // Makes the compiler assume that memory may have changed, so it can't carry values over from
    // one tick to the next and shorten the loop.
    benchmark::ClobberMemory();
  }
  const auto stop = std::chrono::steady_clock::now();
  Figures figures;
  figures.nanosecondsPerCall = std::chrono::duration<double, std::nano>(stop - start).count() / ticks;
  figures.allocationsPerFrame = static_cast<double>(bench::Allocations() - allocationsBefore) / ticks;
  return figures;
}

void BM_FrameWithServicesAndListeners(benchmark::State& state) {
  ServiceScene scene;
  const long long allocationsBefore = bench::Allocations();
  for (auto _ : state) scene.world.Step(FRAME);
  const auto frames = static_cast<double>(state.iterations());
  state.counters["allocs/frame"] = static_cast<double>(bench::Allocations() - allocationsBefore) / frames;
  state.counters["calls/frame"] = SERVICES + LISTENERS;
  // The rate divides the calls by the elapsed seconds and the inversion turns that into seconds
  // per call: 1,100,000 calls in 0.011 s give 1e-8, shown as 10n.
  state.counters["ns/call"] = benchmark::Counter(static_cast<double>(state.iterations()) * (SERVICES + LISTENERS),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FrameWithServicesAndListeners)->Unit(benchmark::kMicrosecond);

void BM_SafeAreaTickWithoutChange(benchmark::State& state) {
  engine::World world;
  hotlaunch::SafeAreaService service;
  // Calculates once ahead of the count, so that the work of the first calculation stays out of the
  // ticks.
  service.Recalculate();
  const long long allocationsBefore = bench::Allocations();
  for (auto _ : state) {
    service.Tick();
    benchmark::ClobberMemory();
  }
  state.counters["allocs/tick"] =
      static_cast<double>(bench::Allocations() - allocationsBefore) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SafeAreaTickWithoutChange);

}  // namespace

// Spells out the steps of BENCHMARK_MAIN, so that the plain timed loops can run after the
// registered benchmarks.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // The figures side by side with their targets, from plain timed loops.
  Figures frame;
  long long setupAllocations = 0;
  {
    const long long before = bench::Allocations();
    ServiceScene scene;
    // Covers the whole constructor, its eight warm-up steps included.
    setupAllocations = bench::Allocations() - before;
    frame = MeasureFrames(scene, 2000);
  }
  Figures tick;
  {
    engine::World world;
    hotlaunch::SafeAreaService service;
    service.Recalculate();
    // A warm-up whose figures are dropped; only the longer second run is reported.
    MeasureSafeAreaTicks(service, 100000);
    tick = MeasureSafeAreaTicks(service, 10000000);
  }
  std::printf("\n%-58s %14s %14s\n", "figure", "measured", "target");
  // A live count here shows that the library's own allocations reach the counter.
  std::printf("%-58s %14lld %14s\n", "setting the scene up: heap allocations (counter check)", setupAllocations, "> 0");
  std::printf("%-58s %14.0f %14s\n", "frame, 1000 singletons + 10000 listeners: ns per frame",
              frame.nanosecondsPerFrame, "-");
  std::printf("%-58s %14.2f %14s\n", "frame: ns per call (11000 calls)", frame.nanosecondsPerCall, "-");
  std::printf("%-58s %14.3f %14s\n", "frame: heap allocations per steady frame", frame.allocationsPerFrame, "0");
  std::printf("%-58s %14.2f %14s\n", "safe-area tick without change: ns per call", tick.nanosecondsPerCall, "< 20");
  std::printf("%-58s %14.3f %14s\n", "safe-area tick without change: allocations per call", tick.allocationsPerFrame,
              "0");
  // The set-up count must be above zero, or a counter that saw nothing would pass both allocation
  // checks. These compare exactly: one allocation in 10,000,000 ticks prints as 0.000 and still
  // misses the target.
  const bool met = setupAllocations > 0 && frame.allocationsPerFrame == 0 && tick.allocationsPerFrame == 0 &&
                   tick.nanosecondsPerCall < 20;
  std::printf("%s\n", met ? "targets met" : "TARGETS MISSED");
  // A missed target shows only in the printed line; the exit status stays 0.
  return 0;
}

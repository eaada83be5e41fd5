// One frame of the engine with many per-frame components and many suspended delay waits.
// Targets: under 50 ns per component call, zero heap allocations per steady frame.

#include <benchmark/benchmark.h>

#include <hotlaunch/platform/engine/GameObject.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/tasks/Scheduler.h>
#include "bench/AllocationCounter.h"

using namespace hotlaunch;

namespace {

constexpr int COMPONENTS = 10000;
constexpr int WAITS = 10000;

// Update does almost nothing, so the time per component is mostly the engine's cost of reaching
// it.
struct Ticker : engine::Component {
  std::uint64_t ticks = 0;
  void Update() override { ++ticks; }
};

// The delay is huge beside steps of 1/60, so the wait stays suspended while frames are measured.
tasks::Task<> LongDelay() { co_await tasks::Delay(1e9); }

// The loop has no exit: each resume runs straight into the next wait, so the task stays alive for
// every measured frame.
tasks::Task<> EveryFrame() {
  while (true) co_await tasks::NextFrame();
}

void StepFrames(benchmark::State& state, engine::World& world, int items, const char* perItem) {
  for (int i = 0; i < 3; ++i) world.Step(1.0f / 60);  // starts done, buffers grown
  long long allocations = 0;
  long long frames = 0;
  for (auto _ : state) {
    // Read inside the loop, right around Step, so that allocations made by the setup or the
    // benchmark library are left out.
    const long long before = bench::Allocations();
    world.Step(1.0f / 60);
    allocations += bench::Allocations() - before;
    ++frames;
  }
  // kIsRate divides items * frames by the elapsed seconds and kInvert flips that into seconds per
  // item: 10,000 items at 400 us a frame give 40 ns.
  state.counters[perItem] = benchmark::Counter(static_cast<double>(items) * static_cast<double>(frames),
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // An average, so a rare allocation shows as a fraction: one in 1,000 frames reads 0.001.
  state.counters["allocs_per_frame"] = static_cast<double>(allocations) / static_cast<double>(frames);
}

void BM_FrameWithComponents(benchmark::State& state) {
  engine::World world;
  for (int i = 0; i < COMPONENTS; ++i) engine::GameObject::Create("ticker")->AddComponent<Ticker>();
  StepFrames(state, world, COMPONENTS, "s_per_component");
  state.SetLabel("target: < 50 ns per component, 0 allocations per frame");
}

void BM_FrameWithSuspendedDelays(benchmark::State& state) {
  engine::World world;
  for (int i = 0; i < WAITS; ++i) LongDelay().Forget();
  StepFrames(state, world, WAITS, "s_per_wait");
  state.SetLabel("0 allocations per frame");
}

void BM_FrameResumingWaits(benchmark::State& state) {
  engine::World world;
  for (int i = 0; i < WAITS; ++i) EveryFrame().Forget();
  StepFrames(state, world, WAITS, "s_per_resume");
  state.SetLabel("every wait resumes and waits again each frame");
}

void BM_FrameWithBoth(benchmark::State& state) {
  engine::World world;
  for (int i = 0; i < COMPONENTS; ++i) engine::GameObject::Create("ticker")->AddComponent<Ticker>();
  for (int i = 0; i < WAITS; ++i) LongDelay().Forget();
  // The frame time is spread over all 20,000 items, so the figure blends the two kinds and gives
  // the cost of neither.
  StepFrames(state, world, COMPONENTS + WAITS, "s_per_item");
  state.SetLabel("10,000 components + 10,000 waits");
}

}  // namespace

// The unit applies to the time columns; the per-item counters stay in seconds.
BENCHMARK(BM_FrameWithComponents)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameWithSuspendedDelays)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameResumingWaits)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameWithBoth)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();

// Per-frame cost of the launch screens: an idle patch window, and the host's trace view watching
// a scene in which nothing changes. Both must allocate nothing per frame; the "allocs" counter
// shows it next to the time, with an empty world's frame as the anchor.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/src/ui/UIPatch.h>
#include <hotlaunch/src/ui/UISplash.h>
#include "app/Host.h"
#include "app/SceneWatch.h"
#include "bench/AllocationCounter.h"
#include "bench/LaunchScreens.h"

using namespace hotlaunch;

namespace {

using bench::FRAME;
using bench::Open;
using bench::ReportAllocations;

/// A visible window whose bar has reached its target, with a status line and two boxes shown.
engine::Ref<hotlaunch::UIPatch> IdleWindow(engine::World& world) {
  bench::UseDemoResources();
  return bench::BusyPatchWindow(world);
}

void BM_EmptyWorldFrame(benchmark::State& state) {
  engine::World world;
  world.Step(FRAME);
  const long long before = bench::Allocations();
  for (auto _ : state) world.Step(FRAME);
  ReportAllocations(state, before);
}
BENCHMARK(BM_EmptyWorldFrame);

void BM_IdleWindowFrame(benchmark::State& state) {
  engine::World world;
  auto window = IdleWindow(world);
  const long long before = bench::Allocations();
  for (auto _ : state) world.Step(FRAME);
  ReportAllocations(state, before);
  if (!engine::mathf::Approximately(window->SliderValue(), 0.625f)) state.SkipWithError("the bar did not settle");
}
BENCHMARK(BM_IdleWindowFrame);

void BM_TraceViewIdleFrame(benchmark::State& state) {
  engine::World world;
  auto window = IdleWindow(world);
  Open<hotlaunch::UISplash>("UI/UISplash")->PlaySplash().Forget();
  for (int i = 0; i < 200; ++i) world.Step(FRAME);
  // The first frames print the scene as it stands; keep them off the report, and keep standard
  // input quiet so that nothing presses a box.
  std::fflush(stdout);
  const int savedOut = ::dup(STDOUT_FILENO), savedIn = ::dup(STDIN_FILENO);
  const int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, STDOUT_FILENO);
  ::dup2(null, STDIN_FILENO);
  host::HostOptions options;
  auto view = host::MakeTraceView(options);
  for (int i = 0; i < 3; ++i) {
    world.Step(FRAME);
    view->AfterFrame();
  }
  std::fflush(stdout);
  ::dup2(savedOut, STDOUT_FILENO);
  const long long before = bench::Allocations();
  for (auto _ : state) {
    world.Step(FRAME);
    view->AfterFrame();
  }
  ReportAllocations(state, before);
  ::dup2(savedIn, STDIN_FILENO);
  ::close(null);
  ::close(savedOut);
  ::close(savedIn);
  if (window->MessageBoxes().size() != 2 || !window->MessageBoxes()[1]->ActiveSelf()) {
    state.SkipWithError("a box was pressed");
  }
}
BENCHMARK(BM_TraceViewIdleFrame);

void BM_GetDisplaySize(benchmark::State& state) {
  std::int64_t bytes = 1572864;
  for (auto _ : state) {
    benchmark::DoNotOptimize(hotlaunch::UIPatch::GetDisplaySize(bytes));
    bytes = (bytes * 3 + 1) & 0x3FFFFFFFF;
  }
}
BENCHMARK(BM_GetDisplaySize);

}  // namespace

BENCHMARK_MAIN();

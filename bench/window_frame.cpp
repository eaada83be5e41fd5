// Per-frame cost of drawing the launch screens in the window's renderer, on SDL's software
// renderer over a surface of the window's size (no display needed): the patch window with its
// status line, bar and two boxes over the splash, and the same scene's engine frame alone as the
// anchor. A steady frame (nothing changed) must allocate nothing: "allocs" counts C++ allocations,
// "sdl_allocs" SDL's own (its memory functions are replaced to count them).

#include <benchmark/benchmark.h>

#include <SDL.h>

#include <atomic>

#include <hotlaunch/platform/engine/HostEmulation.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/render/FontLocator.h>
#include <hotlaunch/platform/render/SceneRenderer.h>
#include <hotlaunch/platform/render/TextPainter.h>
#include <hotlaunch/src/ui/UIPatch.h>
#include <hotlaunch/src/ui/UISplash.h>
#include "bench/AllocationCounter.h"
#include "bench/LaunchScreens.h"

using namespace hotlaunch;

namespace {

using bench::FRAME;
using bench::ReportAllocations;
/// The demo's 1080x2340 phone in a window on a 1280x1024 desktop.
constexpr int CANVAS_WIDTH = 425;
constexpr int CANVAS_HEIGHT = 921;

/// The launch screens at their busiest still moment: the patch window over the splash.
engine::Ref<hotlaunch::UIPatch> BusyScreens(engine::World& world) {
  engine::HostEmulation::SetDeviceScreen(1080, 2340, {0, 0, 1080, 2250});
  bench::UseDemoResources();
  bench::Open<hotlaunch::UISplash>("UI/UISplash")->PlaySplash().Forget();
  return bench::BusyPatchWindow(world);
}

std::atomic<long long> g_sdlAllocations{0};
SDL_malloc_func g_malloc = nullptr;
SDL_calloc_func g_calloc = nullptr;
SDL_realloc_func g_realloc = nullptr;
SDL_free_func g_free = nullptr;

void* CountedMalloc(size_t size) {
  g_sdlAllocations.fetch_add(1, std::memory_order_relaxed);
  return g_malloc(size);
}
void* CountedCalloc(size_t count, size_t size) {
  g_sdlAllocations.fetch_add(1, std::memory_order_relaxed);
  return g_calloc(count, size);
}
void* CountedRealloc(void* memory, size_t size) {
  g_sdlAllocations.fetch_add(1, std::memory_order_relaxed);
  return g_realloc(memory, size);
}

/// Counts SDL's allocations from the first SDL call on.
void CountSdlAllocations() {
  if (g_malloc != nullptr) return;
  SDL_GetMemoryFunctions(&g_malloc, &g_calloc, &g_realloc, &g_free);
  SDL_SetMemoryFunctions(CountedMalloc, CountedCalloc, CountedRealloc, g_free);
}

void BM_ScreensEngineFrame(benchmark::State& state) {
  engine::World world;
  BusyScreens(world);
  const long long before = bench::Allocations();
  for (auto _ : state) world.Step(FRAME);
  ReportAllocations(state, before);
  state.SetLabel("anchor: the engine's frame alone, headless");
}
BENCHMARK(BM_ScreensEngineFrame)->Unit(benchmark::kMicrosecond);

void BM_ScreensDrawnFrame(benchmark::State& state) {
  CountSdlAllocations();
  engine::World world;
  BusyScreens(world);
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, CANVAS_WIDTH, CANVAS_HEIGHT, 32, SDL_PIXELFORMAT_RGBA32);
  SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
  {
    render::TextPainter painter(renderer, render::FindFont());
    render::SceneRenderer scene(renderer, painter);
    // The first frames make the texts' textures.
    for (int i = 0; i < 3; ++i) {
      world.Step(FRAME);
      scene.Draw(world, CANVAS_WIDTH, CANVAS_HEIGHT);
      SDL_RenderPresent(renderer);
    }
    const long long before = bench::Allocations();
    const long long sdlBefore = g_sdlAllocations.load();
    for (auto _ : state) {
      world.Step(FRAME);
      scene.Draw(world, CANVAS_WIDTH, CANVAS_HEIGHT);
      SDL_RenderPresent(renderer);
    }
    ReportAllocations(state, before);
    state.counters["sdl_allocs"] = benchmark::Counter(static_cast<double>(g_sdlAllocations.load() - sdlBefore),
                                                      benchmark::Counter::kAvgIterations);
    state.SetLabel(painter.HasFont() ? "engine frame + drawing 425x921, software renderer; target 0 allocs"
                                     : "no font: texts not drawn");
  }
  SDL_DestroyRenderer(renderer);
  SDL_FreeSurface(surface);
}
BENCHMARK(BM_ScreensDrawnFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

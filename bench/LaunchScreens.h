#pragma once

// The launch screens as the frame benchmarks set them up, and their per-frame allocation counter.
// Includes bench/AllocationCounter.h, so it goes in one translation unit of a benchmark, which
// defines HOTLAUNCH_DEMO_DIR.

#include <benchmark/benchmark.h>

#include <string>

#include <hotlaunch/platform/engine/Resources.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/src/gameplay/Expand.h>
#include <hotlaunch/src/ui/UIPatch.h>
#include "bench/AllocationCounter.h"

namespace bench {

/// One frame of the launch screens.
inline constexpr float FRAME = 1.0f / 60;

/// Loads resources from the demo's folder.
inline void UseDemoResources() {
  hotlaunch::engine::Resources::SetRoot(std::string(HOTLAUNCH_DEMO_DIR) + "/Resources");
}

/// A clone of the prefab at path, with its component T.
template <class T>
hotlaunch::engine::Ref<T> Open(const char* path) {
  auto clone = hotlaunch::engine::Instantiate(*hotlaunch::engine::Resources::LoadPrefab(path));
  return hotlaunch::Expand::AddOrGet<T>(*clone);
}

/// A visible patch window whose bar has reached its target, with a status line and two boxes
/// shown (the demo's resources in use).
inline hotlaunch::engine::Ref<hotlaunch::UIPatch> BusyPatchWindow(hotlaunch::engine::World& world) {
  auto window = Open<hotlaunch::UIPatch>("UI/UIPatch");
  window->FadeIn(0).Forget();
  window->OnPatchStatesChange("Download");
  window->OnUpdateDownload(20971520, 1572864);
  window->OnPatchProgress(0.625f);
  window->ShowMessageBox("网络异常，请重试！", [] {});
  window->ShowMessageBox("请求版本文件失败，请重试！", [] {});
  for (int i = 0; i < 600; ++i) world.Step(FRAME);
  return window;
}

/// The "allocs" counter: C++ allocations a iteration since before.
inline void ReportAllocations(benchmark::State& state, long long before) {
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(Allocations() - before), benchmark::Counter::kAvgIterations);
}

}  // namespace bench

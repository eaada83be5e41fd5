#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/engine/Application.h"
#include "platform/engine/Log.h"
#include "platform/engine/World.h"
#include "platform/package/CacheLock.h"
#include "platform/package/ResourceManager.h"
#include "platform/package/ResourcePackage.h"
#include "tools/Commands.h"
#include "tools/ToolArgs.h"

namespace {

using Clock = std::chrono::steady_clock;

/// Runs frames in real time until the operation ends; tracks the longest frame.
struct FrameLoop {
  engine::World& world;
  Clock::time_point last = Clock::now();
  double longestFrameMs = 0;
  std::function<void()> everyFrame;

  void RunUntil(const package::AsyncOperationBase& operation) {
    while (!operation.IsDone()) Frame();
  }
  void Frame() {
    const auto now = Clock::now();
    const float delta = std::chrono::duration<float>(now - last).count();
    last = now;
    const auto begin = Clock::now();
    world.Step(delta);
    if (everyFrame) everyFrame();
    longestFrameMs = std::max(longestFrameMs, std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    // Completions arrive through the main-thread queue; a short nap keeps the loop responsive
    // without spinning a core.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
};

std::string Megabytes(std::int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

}  // namespace

int RunFetch(int argc, char** argv) {
  // The flags without a value.
  bool noWait = false;
  bool clean = false;
  std::vector<char*> words;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::string_view(argv[i]) == "--no-wait") {
      noWait = true;
    } else if (i > 0 && std::string_view(argv[i]) == "--clean") {
      clean = true;
    } else {
      words.push_back(argv[i]);
    }
  }
  argc = static_cast<int>(words.size());
  argv = words.data();
  tools::ToolArgs args;
  if (!args.Parse(argc, argv, {"package", "from", "sandbox", "jobs", "retries", "key", "builtin", "timeout"}) ||
      !args.Require("fetch", {"package", "from", "sandbox"}) || !args.Positional().empty()) {
    std::fprintf(stderr,
                 "usage: hotlaunch fetch --package NAME --from URL --sandbox DIR [--jobs N] [--retries R]\n"
                 "                       [--key PUBLIC_KEY_HEX] [--builtin STREAMING_ASSETS_DIR] [--timeout SECONDS]\n"
                 "                       [--no-wait] [--clean]\n"
                 "  --no-wait  exit at once (status 4) when another process uses the sandbox, instead of waiting\n"
                 "  --clean    afterwards remove cached files that the fetched version no longer lists\n");
    return 2;
  }
  const auto jobs = args.Number("jobs", 10, 1, 256);
  const auto retries = args.Number("retries", 3, 0, 100);
  const auto timeout = args.Number("timeout", 60, 1, 3600);
  if (!jobs || !retries || !timeout) {
    std::fprintf(stderr, "hotlaunch fetch: --jobs (1-256), --retries (0-100) and --timeout (1-3600) take whole numbers\n");
    return 2;
  }
  std::string from = *args.Get("from");
  while (!from.empty() && from.back() == '/') from.pop_back();
  const std::string name = *args.Get("package");

  // One writer per sandbox, as for the host.
  auto lock = package::CacheLock::Acquire(*args.Get("sandbox"), !noWait, [](const std::string& line) {
    std::fprintf(stderr, "hotlaunch fetch: %s\n", line.c_str());
  });
  if (auto* failure = std::get_if<package::CacheLock::Failure>(&lock)) {
    std::fprintf(stderr, "hotlaunch fetch: %s%s\n", failure->error.c_str(), failure->busy ? "; exiting (--no-wait)" : "");
    return failure->busy ? 4 : 1;
  }

  engine::World world;
  engine::Application::SetPersistentDataPath(*args.Get("sandbox"));
  engine::Application::SetStreamingAssetsPath(args.Get("builtin").value_or(*args.Get("sandbox") + "/no-builtin"));
  package::ResourceManager::Initialize();
  package::ResourceManager::SetOperationSystemMaxTimeSlice(30);
  try {
    if (auto key = args.Get("key")) package::ResourceManager::SetPublisherKey(*key);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "hotlaunch fetch: %s\n", error.what());
    return 2;
  }
  std::shared_ptr<package::ResourcePackage> pkg;
  try {
    pkg = package::ResourceManager::CreatePackage(name);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "hotlaunch fetch: %s\n", error.what());
    return 2;
  }
  FrameLoop loop{world, Clock::now(), 0, nullptr};
  auto fail = [&](const char* step, const std::string& error) {
    std::fprintf(stderr, "hotlaunch fetch: %s failed: %s\n", step, error.c_str());
    return 1;
  };

  const auto start = Clock::now();
  package::HostPlayModeParameters parameters;
  parameters.cacheFileSystemParameters = package::FileSystemParameters::CreateDefaultCacheFileSystemParameters(
      std::make_shared<package::BasicRemoteServices>(from, from));
  auto initialization = pkg->InitializeAsync(parameters);
  loop.RunUntil(*initialization);
  if (initialization->Status() != package::EOperationStatus::Succeed) return fail("initialization", initialization->Error());

  auto version = pkg->RequestPackageVersionAsync(true, static_cast<int>(*timeout));
  loop.RunUntil(*version);
  if (version->Status() != package::EOperationStatus::Succeed) return fail("version request", version->Error());

  auto manifest = pkg->UpdatePackageManifestAsync(version->PackageVersion(), static_cast<int>(*timeout));
  loop.RunUntil(*manifest);
  if (manifest->Status() != package::EOperationStatus::Succeed) return fail("manifest update", manifest->Error());

  auto downloader = pkg->CreateResourceDownloader(static_cast<int>(*jobs), static_cast<int>(*retries));
  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  package::DownloadUpdateData last;
  downloader->OnDownloadUpdateCallback = [&](const package::DownloadUpdateData& data) { last = data; };
  downloader->OnDownloadErrorCallback = [&](const package::DownloadErrorData& data) {
    std::fprintf(stderr, "%shotlaunch fetch: %s%s%s\n", terminal ? "\n" : "", data.fileName.c_str(),
                 data.fileName.empty() ? "" : ": ", data.errorInfo.c_str());
  };
  auto lastDraw = Clock::now() - std::chrono::seconds(1);
  if (terminal) {
    loop.everyFrame = [&] {
      const auto now = Clock::now();
      if (now - lastDraw < std::chrono::milliseconds(100)) return;
      lastDraw = now;
      const int width = 30;
      const int filled = static_cast<int>(last.progress * width);
      std::printf("\r[%.*s%.*s] %3d%%  %d/%d files  %s/%s ", filled, "##############################", width - filled,
                  "..............................", static_cast<int>(last.progress * 100), last.currentDownloadCount,
                  last.totalDownloadCount, Megabytes(last.currentDownloadBytes).c_str(),
                  Megabytes(last.totalDownloadBytes).c_str());
      std::fflush(stdout);
    };
  }
  const auto downloadStart = Clock::now();
  downloader->BeginDownload();
  loop.RunUntil(*downloader);
  loop.everyFrame = nullptr;
  const double seconds = std::chrono::duration<double>(Clock::now() - downloadStart).count();
  if (terminal) std::printf("\n");
  if (downloader->Status() != package::EOperationStatus::Succeed) return fail("download", downloader->Error());

  // Every file of the manifest must now be in place and verified.
  auto check = pkg->CreateResourceDownloader(1, 0);
  if (check->TotalDownloadCount() != 0) {
    return fail("check", std::to_string(check->TotalDownloadCount()) + " files are still missing");
  }
  if (clean) {
    auto clearing = pkg->ClearCacheFilesAsync(package::EFileClearMode::ClearUnusedBundleFiles);
    loop.RunUntil(*clearing);
    if (clearing->Status() != package::EOperationStatus::Succeed) return fail("clean-up", clearing->Error());
  }
  const double total = std::chrono::duration<double>(Clock::now() - start).count();
  const double rate = seconds > 0 ? static_cast<double>(downloader->TotalDownloadBytes()) / 1e6 / seconds : 0;
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("fetched %s %s: %d files, %lld bytes in %.3f s, %.1f MB/s (total %.3f s, longest frame %.2f ms, "
              "peak RSS %.1f MiB)\n",
              name.c_str(), version->PackageVersion().c_str(), downloader->TotalDownloadCount(),
              static_cast<long long>(downloader->TotalDownloadBytes()), seconds, rate, total, loop.longestFrameMs,
              static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}

#include <algorithm>
#include <cmath>
#include <optional>

#include <sys/resource.h>
#include <unistd.h>
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <hotlaunch/platform/engine/Application.h>
#include <hotlaunch/platform/engine/HostEmulation.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/engine/World.h>
#include <hotlaunch/platform/package/ResourceManager.h>
#include <hotlaunch/platform/package/ResourcePackage.h>
#include <hotlaunch/platform/package/cache/CacheLock.h>
#include "tools/Commands.h"
#include "tools/KeyFile.h"

using namespace hotlaunch;

namespace {

using Clock = std::chrono::steady_clock;

/// The longest a frame waits for a completion before it runs anyway.
constexpr std::chrono::microseconds FRAME_WAIT{1000};

/// Runs frames in real time until the operation ends; tracks the longest frame.
struct FrameLoop {
  // Borrowed, so the world must outlive the loop.
  engine::World& world;
  Clock::time_point last = Clock::now();
  double longestFrameMs = 0;
  // Optional hook that runs after the world's step, inside the timed part of the frame; empty
  // means none.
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
    // The work of a fetch goes on between frames (transfers, checks, commits) and ends in a
    // completion posted to the main-thread queue: the next frame starts when one arrives, or
    // after a short wait for what frames alone move on (a batch that waited its time, a time
    // slice left over).
    world.Queue().WaitForWork(FRAME_WAIT);
  }
};

}  // namespace

struct FetchArguments {
  std::string package;
  std::string from;
  std::string sandbox;
  int jobs = 10;
  int retries = 3;
  int timeout = 60;
  std::string key;
  bool allowUnsigned = false;
  // Empty when the option is not given, which RunFetch tells apart from a folder that was named.
  std::optional<std::string> builtin;
  bool noWait = false;
  bool clean = false;
};

namespace {

/// Opens the package in the sandbox, as the host does, checked with the publisher's key when
/// given; nothing (after printing why) when the key or the package's name is refused.
std::shared_ptr<package::ResourcePackage> OpenPackage(const FetchArguments& args,
                                                      const std::optional<std::string>& publisherKey) {
  engine::HostEmulation::SetPersistentDataPath(args.sandbox);
  engine::HostEmulation::SetStreamingAssetsPath(args.builtin.value_or(args.sandbox + "/no-builtin"));
  package::ResourceManager::Initialize();
  package::ResourceManager::SetOperationSystemMaxTimeSlice(30);
  try {
    if (publisherKey) package::ResourceManager::SetPublisherKey(*publisherKey);
    return package::ResourceManager::CreatePackage(args.package);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "hotlaunch fetch: %s\n", error.what());
    return nullptr;
  }
}

int Failed(const char* step, const std::string& error) {
  std::fprintf(stderr, "hotlaunch fetch: %s failed: %s\n", step, error.c_str());
  return 1;
}

/// The package initialized against the server, its version asked for and its manifest taken:
/// the version, or the exit code.
std::variant<std::string, int> TakeManifest(package::ResourcePackage& pkg, FrameLoop& loop,
                                            const FetchArguments& args) {
  std::string from = args.from;
  while (!from.empty() && from.back() == '/') from.pop_back();
  package::HostPlayModeParameters parameters;
  parameters.cacheFileSystemParameters = package::FileSystemParameters::CreateDefaultCacheFileSystemParameters(
      std::make_shared<package::BasicRemoteServices>(from, from));
  auto initialization = pkg.InitializeAsync(parameters);
  loop.RunUntil(*initialization);
  if (initialization->Status() != package::EOperationStatus::Succeed) {
    return Failed("initialization", initialization->Error());
  }
  auto version = pkg.RequestPackageVersionAsync(true, args.timeout);
  loop.RunUntil(*version);
  if (version->Status() != package::EOperationStatus::Succeed) return Failed("version request", version->Error());
  auto manifest = pkg.UpdatePackageManifestAsync(version->PackageVersion(), args.timeout);
  loop.RunUntil(*manifest);
  if (manifest->Status() != package::EOperationStatus::Succeed) return Failed("manifest update", manifest->Error());
  return version->PackageVersion();
}

/// On a terminal, a progress line redrawn at most ten times a second.
std::function<void()> ProgressLine(const package::DownloadUpdateData& last) {
  auto lastDraw = std::make_shared<Clock::time_point>(Clock::now() - std::chrono::seconds(1));
  return [&last, lastDraw] {
    const auto now = Clock::now();
    if (now - *lastDraw < std::chrono::milliseconds(100)) return;
    *lastDraw = now;
    const int width = 30;
    const int filled = static_cast<int>(last.progress * width);
    std::printf("\r[%.*s%.*s] %3d%%  %d/%d files  %s/%s ", filled, "##############################", width - filled,
                "..............................", static_cast<int>(last.progress * 100), last.currentDownloadCount,
                last.totalDownloadCount, cli::Bytes(last.currentDownloadBytes).c_str(),
                cli::Bytes(last.totalDownloadBytes).c_str());
    std::fflush(stdout);
  };
}

/// What the download did, for the summary.
struct Downloaded {
  int files = 0;
  long long bytes = 0;
  double seconds = 0;
};

/// Downloads every file the cache lacks, then checks that each is in place; what it did, or the
/// exit code.
std::variant<Downloaded, int> Download(package::ResourcePackage& pkg, FrameLoop& loop, const FetchArguments& args) {
  auto downloader = pkg.CreateResourceDownloader(args.jobs, args.retries);
  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  package::DownloadUpdateData last;
  downloader->OnDownloadUpdateCallback = [&](const package::DownloadUpdateData& data) { last = data; };
  downloader->OnDownloadErrorCallback = [&](const package::DownloadErrorData& data) {
    std::fprintf(stderr, "%shotlaunch fetch: %s%s%s\n", terminal ? "\n" : "", data.fileName.c_str(),
                 data.fileName.empty() ? "" : ": ", data.errorInfo.c_str());
  };
  if (terminal) loop.everyFrame = ProgressLine(last);
  const auto start = Clock::now();
  downloader->BeginDownload();
  loop.RunUntil(*downloader);
  loop.everyFrame = nullptr;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (terminal) std::printf("\n");
  if (downloader->Status() != package::EOperationStatus::Succeed) return Failed("download", downloader->Error());
  // Every file of the manifest must now be in place and verified.
  auto check = pkg.CreateResourceDownloader(1, 0);
  if (check->TotalDownloadCount() != 0) {
    return Failed("check", std::to_string(check->TotalDownloadCount()) + " files are still missing");
  }
  return Downloaded{downloader->TotalDownloadCount(), static_cast<long long>(downloader->TotalDownloadBytes()),
                    seconds};
}

}  // namespace

int RunFetch(const FetchArguments& args) {
  // A fetch must be checked as the client checks, or say plainly that it is not.
  std::optional<std::string> publisherKey;
  if (!args.key.empty()) {
    publisherKey = tools::ReadPublicKey(args.key);
    if (!publisherKey) return 2;
  }
  // One writer per sandbox, as for the host.
  auto lock = package::CacheLock::Acquire(args.sandbox, !args.noWait, [](const std::string& line) {
    std::fprintf(stderr, "hotlaunch fetch: %s\n", line.c_str());
  });
  if (auto* failure = std::get_if<package::CacheLock::Failure>(&lock)) {
    std::fprintf(stderr, "hotlaunch fetch: %s%s\n", failure->error.c_str(),
                 failure->busy ? "; exiting (--no-wait)" : "");
    return failure->busy ? 4 : 1;
  }
  engine::World world;
  const auto pkg = OpenPackage(args, publisherKey);
  if (!pkg) return 2;
  FrameLoop loop{world, Clock::now(), 0, nullptr};
  const auto start = Clock::now();
  auto version = TakeManifest(*pkg, loop, args);
  if (const int* exitCode = std::get_if<int>(&version)) return *exitCode;
  auto downloaded = Download(*pkg, loop, args);
  if (const int* exitCode = std::get_if<int>(&downloaded)) return *exitCode;
  const Downloaded& done = std::get<Downloaded>(downloaded);
  if (args.clean) {
    auto clearing = pkg->ClearCacheFilesAsync(package::EFileClearMode::ClearUnusedBundleFiles);
    loop.RunUntil(*clearing);
    if (clearing->Status() != package::EOperationStatus::Succeed) return Failed("clean-up", clearing->Error());
  }
  const double total = std::chrono::duration<double>(Clock::now() - start).count();
  const auto rate = static_cast<long long>(done.seconds > 0 ? static_cast<double>(done.bytes) / done.seconds : 0);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "fetched %s %s: %d files, %s in %s, %s/s (total %s, longest frame %.2f ms, "
      "peak RSS %.1f MiB)%s\n",
      args.package.c_str(), std::get<std::string>(version).c_str(), done.files, cli::Bytes(done.bytes).c_str(),
      cli::Seconds(std::round(done.seconds * 1000) / 1000).c_str(), cli::Bytes(rate).c_str(),
      cli::Seconds(std::round(total * 1000) / 1000).c_str(), loop.longestFrameMs,
      static_cast<double>(usage.ru_maxrss) / 1024.0, publisherKey ? "" : "; unsigned, not checked");
  return 0;
}

cli::VerbMain SetUpFetch(CLI::App& verb) {
  auto args = std::make_shared<FetchArguments>();
  verb.add_option("--package", args->package, "the package's name")->required()->type_name("NAME");
  verb.add_option("--from", args->from, "the content server's address of the package")->required()->type_name("URL");
  verb.add_option("--sandbox", args->sandbox, "the app's writable folder, whose cache is brought up to date")
      ->required()
      ->type_name("DIR");
  CLI::Option* key = verb.add_option("--key", args->key, "the publisher's public key, as the client checks with it")
                         ->type_name("PUBLIC_KEY_FILE|HEX");
  verb.add_flag("--allow-unsigned", args->allowUnsigned, "take an unsigned package unchecked; records no sequence")
      ->excludes(key);
  // A fetch is checked as the client checks, or says plainly that it is not.
  verb.callback([args] {
    if (args->key.empty() && !args->allowUnsigned) throw CLI::RequiredError("--key or --allow-unsigned");
  });
  verb.add_option("--jobs", args->jobs, "downloads at a time")->check(cli::Quiet(CLI::Range(1, 256)))->type_name("N");
  verb.add_option("--retries", args->retries, "tries again per file")
      ->check(cli::Quiet(CLI::Range(0, 100)))
      ->type_name("R");
  verb.add_option("--timeout", args->timeout, "seconds for the version and manifest requests")
      ->check(cli::Quiet(CLI::Range(1, 3600)))
      ->type_name("SECONDS");
  verb.add_option("--builtin", args->builtin, "the app's built-in folder")->type_name("STREAMING_ASSETS_DIR");
  verb.add_flag("--no-wait", args->noWait, "exit at once (status 4) when another process uses the sandbox");
  verb.add_flag("--clean", args->clean, "afterwards remove cached files that the fetched version no longer lists");
  return [args] { return RunFetch(*args); };
}

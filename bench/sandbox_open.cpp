// What opening a cached file costs when no link on its way may be followed, beside a plain open
// of the same path: <sandbox>/hotlaunch/<package>/files/<shard>/<name>, opened by the path helper
// (registered sandbox, anchor handle, openat2 RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS), by the same
// helper forced onto the per-component O_NOFOLLOW walk (kernels without openat2, seccomp), and
// through a cache-folder handle held open (what the cache's own disk jobs do).
//
//   build/bin/bench_sandbox_open

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <hotlaunch/platform/base/Directory.h>
#include <hotlaunch/platform/base/Files.h>

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;

struct Sandbox {
  Sandbox() {
    char pattern[] = "/tmp/bench-sandbox-XXXXXX";
    root = ::mkdtemp(pattern);
    relative = "hotlaunch/DefaultPackage/files/ab/ab" + std::string(62, '0') + ".bin";
    fs::create_directories((root / relative).parent_path());
    if (!base::files::WriteAtomically(root / relative, std::string(4096, 'x'))) std::abort();
    base::files::RegisterSandbox(root);
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
  std::string relative;
};

Sandbox& Shared() {
  static Sandbox sandbox;
  return sandbox;
}

void PlainOpen(benchmark::State& state) {
  const std::string path = (Shared().root / Shared().relative).string();
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    benchmark::DoNotOptimize(fd);
    ::close(fd);
  }
}

void BeneathTheSandbox(benchmark::State& state) {
  base::files::UseOpenat2(state.range(0) != 0);
  const fs::path path = Shared().root / Shared().relative;
  for (auto _ : state) {
    auto fd = base::files::OpenFile(path, O_RDONLY);
    if (!fd) state.SkipWithError(fd.ErrorText().c_str());
    benchmark::DoNotOptimize(fd->Get());
  }
  state.SetLabel(base::files::LastResolutionUsedOpenat2() ? "openat2" : "component walk");
  base::files::UseOpenat2(true);
}

void FromAHeldCacheFolder(benchmark::State& state) {
  base::files::UseOpenat2(state.range(0) != 0);
  auto sandbox = base::files::Directory::Open(Shared().root);
  auto cache = sandbox->OpenFolder("hotlaunch/DefaultPackage");
  const std::string relative = Shared().relative.substr(std::string("hotlaunch/DefaultPackage/").size());
  for (auto _ : state) {
    auto fd = cache->OpenFile(relative, O_RDONLY);
    if (!fd) state.SkipWithError(fd.ErrorText().c_str());
    benchmark::DoNotOptimize(fd->Get());
  }
  state.SetLabel(base::files::LastResolutionUsedOpenat2() ? "openat2" : "component walk");
  base::files::UseOpenat2(true);
}

BENCHMARK(PlainOpen);
BENCHMARK(BeneathTheSandbox)->Arg(1)->Arg(0);
BENCHMARK(FromAHeldCacheFolder)->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();

// The memory `hotlaunch pack` takes for one large asset: a version of one file of SIZE_MIB (1.5 GiB
// by default) packed alone, then the next version of it packed with --base (which adds a delta).
// Each pack runs in a child process of its own, and the bench prints its peak resident memory
// (VmHWM: heap, stacks and mapped file pages together) and the peak of its anonymous memory, beside
// the anchor measured in the same run: the same frames made the way pack made them before, whole
// files in memory (CompressBytes and CompressDelta of mapped files, the frame held whole).
//
//   bench_pack_memory [WORK_DIR] [SIZE_MIB]      (default /tmp and 1536; needs 5 x SIZE there)
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/package/forms/StoredForms.h>
#include <hotlaunch/platform/package/publication/PackageBuilder.h>
#include "bench/ProcessStatus.h"

using namespace hotlaunch;
namespace fs = std::filesystem;

namespace {

using bench::StatusKb;

struct Peak {
  long residentMiB = -1;
  long anonymousMiB = -1;
  double seconds = 0;
  bool ok = false;
};

/// Runs work in a child process; its peaks (the anonymous one sampled every 5 ms).
Peak InChild(const std::function<bool()>& work) {
  int pipe[2];
  if (::pipe(pipe) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    std::atomic<bool> done{false};
    std::atomic<long> anonymous{0};
    std::thread sampler([&] {
      while (!done) {
        anonymous = std::max(anonymous.load(), StatusKb("RssAnon:"));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    const auto start = std::chrono::steady_clock::now();
    const bool ok = work();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    done = true;
    sampler.join();
    Peak peak{StatusKb("VmHWM:") / 1024, anonymous / 1024, seconds, ok};
    (void)!::write(pipe[1], &peak, sizeof peak);
    ::_exit(0);
  }
  ::close(pipe[1]);
  Peak peak;
  if (::read(pipe[0], &peak, sizeof peak) != sizeof peak) peak = {};
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return peak;
}

/// A file of size bytes that compresses about 2:1 (random words among runs), the same for a seed;
/// edits changes a few thousand scattered spots.
void WriteAsset(const fs::path& path, std::size_t size, unsigned seed, int edits) {
  std::mt19937_64 random(seed);
  std::ofstream out(path, std::ios::binary);
  std::string block(std::size_t{1} << 20, '\0');
  std::mt19937_64 editor(seed + 1000);
  for (std::size_t done = 0; done < size; done += block.size()) {
    for (std::size_t i = 0; i < block.size(); i += 16) {
      const std::uint64_t word = random();
      std::memcpy(block.data() + i, &word, 8);
      std::memset(block.data() + i + 8, static_cast<int>(word & 7), 8);
    }
    if (edits > 0 && editor() % 4 == 0) {
      for (int e = 0; e < 8; ++e) block[editor() % block.size()] ^= 0x5a;
    }
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - done)));
  }
}

bool Pack(const fs::path& input, const fs::path& output, const std::string& version, std::vector<fs::path> bases) {
  package::PackOptions options;
  options.packageName = "P";
  options.version = version;
  options.input = input;
  options.output = output;
  options.bases = std::move(bases);
  options.sequence = version == "1" ? 1 : 2;
  const base::Result<package::PackResult> packed = package::PackFolder(options);
  if (!packed) std::fprintf(stderr, "pack failed: %s\n", packed.ErrorText().c_str());
  return packed.HasValue();
}

void Print(const char* what, const Peak& measured, const Peak& anchor) {
  std::printf(
      "%-34s peak resident %5ld MiB (anonymous %5ld MiB), %6.1f s | anchor, whole files in memory: %5ld MiB "
      "(anonymous %5ld MiB), %6.1f s%s\n",
      what, measured.residentMiB, measured.anonymousMiB, measured.seconds, anchor.residentMiB, anchor.anonymousMiB,
      anchor.seconds, measured.ok && anchor.ok ? "" : "  (A RUN FAILED)");
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work = fs::path(argc > 1 ? argv[1] : "/tmp") / ("hotlaunch-pack-" + std::to_string(::getpid()));
  const std::size_t size = (argc > 2 ? std::stoul(argv[2]) : 1536) << 20;
  fs::create_directories(work / "v1");
  fs::create_directories(work / "v2");
  WriteAsset(work / "v1/asset.bin", size, 7, 0);
  WriteAsset(work / "v2/asset.bin", size, 7, 1);
  std::printf("one asset of %zu MiB (target: pack peaks under 256 MiB, with or without --base)\n", size >> 20);

  const Peak first = InChild([&] { return Pack(work / "v1", work / "out1", "1", {}); });
  const Peak firstAnchor = InChild([&] {
    auto bytes = package::MappedFile::Open(work / "v1/asset.bin");
    return bytes && package::CompressBytes(bytes->Bytes(), package::DEFAULT_PACK_LEVEL).HasValue();
  });
  Print("pack (compressed form)", first, firstAnchor);

  const Peak second = InChild([&] { return Pack(work / "v2", work / "out2", "2", {work / "out1"}); });
  const Peak secondAnchor = InChild([&] {
    auto base = package::MappedFile::Open(work / "v1/asset.bin");
    auto bytes = package::MappedFile::Open(work / "v2/asset.bin");
    return base && bytes && package::CompressBytes(bytes->Bytes(), package::DEFAULT_PACK_LEVEL).HasValue() &&
           package::CompressDelta(base->Bytes(), bytes->Bytes(), package::DEFAULT_PACK_LEVEL).HasValue();
  });
  Print("pack --base (compressed and delta)", second, secondAnchor);

  std::error_code ec;
  fs::remove_all(work, ec);
  return first.ok && second.ok ? 0 : 1;
}

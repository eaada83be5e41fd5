// Rebuilding a 256 MiB file from a delta against its earlier version, the way a download does it:
// the delta read in 1 MiB pieces, the base read through a map, the file written through a map. It
// prints the peak of the process's anonymous memory (heap and stacks: what the rebuild costs
// beyond the mapped files) and of its file-backed memory beside the base's size, and the rate.
//
//   bench_delta_rebuild [WORK_DIR]      (default /tmp; needs about 1 GiB there)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/package/forms/StoredForms.h>
#include <hotlaunch/platform/package/forms/ZstdFileDecoder.h>
#include <hotlaunch/platform/package/layout/HexText.h>

#include "bench/ProcessStatus.h"

using namespace hotlaunch;

namespace {

constexpr std::size_t SIZE = std::size_t{256} << 20;

using bench::StatusKb;

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path work = fs::path(argc > 1 ? argv[1] : "/tmp") / ("hotlaunch-delta-" + std::to_string(::getpid()));
  fs::create_directories(work);

  // An earlier version of random bytes, and a new one with a few hundred scattered edits, a
  // moved block and an appended tail.
  std::string base(SIZE, '\0');
  std::mt19937_64 random(11);
  for (std::size_t i = 0; i < SIZE; i += 8) {
    const std::uint64_t word = random();
    std::memcpy(base.data() + i, &word, 8);
  }
  std::string target = base;
  for (int edit = 0; edit < 300; ++edit) {
    const std::size_t at = random() % (SIZE - 4096);
    const std::size_t length = 1 + random() % 2048;
    for (std::size_t i = 0; i < length; ++i) target[at + i] = static_cast<char>(random());
  }
  std::rotate(target.begin() + (64 << 20), target.begin() + (96 << 20), target.begin() + (100 << 20));
  target += std::string(1 << 20, 'z');
  const base::Sha256Digest digest = base::Sha256::Of(target);
  if (!base::files::WriteAtomically(work / "base", base)) return 1;

  const auto packStart = std::chrono::steady_clock::now();
  base::Result<std::string> compressed = package::CompressDelta(base, target, 3);
  if (!compressed) {
    std::fprintf(stderr, "%s\n", compressed.ErrorText().c_str());
    return 1;
  }
  std::string& frame = *compressed;
  const double packSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - packStart).count();
  if (!base::files::WriteAtomically(work / "delta", frame)) return 1;
  const std::size_t targetSize = target.size();
  const std::size_t deltaSize = frame.size();
  std::string().swap(base);
  std::string().swap(target);
  std::string().swap(frame);
  // The base's pages leave the page cache's count for this process: only what the rebuild maps counts.
  ::sync();

  std::atomic<bool> done{false};
  long peakAnon = 0;
  long peakFile = 0;
  std::thread sampler([&] {
    while (!done.load()) {
      peakAnon = std::max(peakAnon, StatusKb("RssAnon:"));
      peakFile = std::max(peakFile, StatusKb("RssFile:"));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const long anonBefore = StatusKb("RssAnon:");

  package::ZstdFileDecoder::Target output;
  output.decoded = work / "rebuilt";
  output.size = static_cast<std::int64_t>(targetSize);
  output.sha256 = digest;
  output.base = work / "base";
  package::ZstdFileDecoder decoder(output);
  const auto start = std::chrono::steady_clock::now();
  std::string piece(1 << 20, '\0');
  const int fd = ::open((work / "delta").c_str(), O_RDONLY | O_CLOEXEC);
  base::Status status;
  for (ssize_t got; status && (got = ::read(fd, piece.data(), piece.size())) > 0;) {
    status = decoder.Consume(std::string_view(piece.data(), static_cast<std::size_t>(got)));
  }
  ::close(fd);
  if (status) status = decoder.Finish();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  done = true;
  sampler.join();
  fs::remove_all(work);
  if (!status) {
    std::fprintf(stderr, "rebuild failed: %s\n", status.ErrorText().c_str());
    return 1;
  }
  std::printf(
      "delta rebuild of a %.0f MiB file: delta %.2f MiB (made in %.1f s at level 3), rebuilt and verified in "
      "%.2f s (%.0f MB/s)\n",
      targetSize / 1048576.0, deltaSize / 1048576.0, packSeconds, seconds, targetSize / 1e6 / seconds);
  const double beyondBase = (peakAnon + peakFile) / 1024.0 - SIZE / 1048576.0;
  std::printf(
      "  peak memory beyond the mapped base %.1f MiB (target < 64 MiB): anonymous %.1f MiB (%.1f before the "
      "rebuild), file-backed %.1f MiB with the %.0f MiB base\n",
      beyondBase, peakAnon / 1024.0, anonBefore / 1024.0, peakFile / 1024.0, SIZE / 1048576.0);
  return beyondBase < 64 ? 0 : 1;
}

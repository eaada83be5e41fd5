/*
 * Turns bytes into zstd frames, alone or against a base, and maps files read-only so that their
 * bytes can be used without being read into a buffer. Both compressors set up a fresh context and
 * differ in its parameters and in the base they reference; they share one step that runs the
 * encoder and turns its error code into a result. A mapped file owns its pages, and views of its
 * bytes are valid only while it lives.
 */
#include <hotlaunch/package/StoredForms.h>
#include <hotlaunch/base/Files.h>

#define ZSTD_STATIC_LINKING_ONLY  // for ZSTD_getCParams
#include <zstd.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace hotlaunch::package {

namespace {

// Inputs from this size on are compressed by a fixed number of threads (a fixed number, so that
// the frame does not depend on the machine that packs).
constexpr std::size_t THREADED_FROM = std::size_t{8} << 20;
constexpr int COMPRESS_THREADS = 4;

struct ContextDeleter {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

// The buffer has the size zstd gives as its worst case for this input, so the single call has room
// for the whole frame, and is cut to the real length afterwards. The context's parameters and
// referenced prefix must be set before this call.
base::Result<std::string> Run(ZSTD_CCtx* context, std::string_view bytes) {
  std::string frame(ZSTD_compressBound(bytes.size()), '\0');
  const std::size_t size = ZSTD_compress2(context, frame.data(), frame.size(), bytes.data(), bytes.size());
  if (ZSTD_isError(size)) return base::Error{std::string("zstd: ") + ZSTD_getErrorName(size)};
  frame.resize(size);
  return frame;
}

// The index of the highest set bit: 1 gives 0, 1000 gives 9, and 0 gives 0 as well.
unsigned HighBit(std::size_t value) {
  unsigned bit = 0;
  while (value >>= 1) ++bit;
  return bit;
}

}  // namespace

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
}

MappedFile::MappedFile(MappedFile&& other) noexcept : data_(other.data_), size_(other.size_) {
  // The source gives up the pages, or both destructors would unmap them.
  other.data_ = nullptr;
  other.size_ = 0;
}

base::Result<MappedFile> MappedFile::Open(const std::filesystem::path& path) {
  const int fd = base::files::OpenDescriptor(path, O_RDONLY);
  if (fd < 0) return base::Error{"cannot open " + path.string() + ": " + std::strerror(errno)};
  struct stat status {};
  // Failures after the open are kept here rather than returned at once, so that every path reaches
  // the close below.
  std::string error;
  MappedFile file;
  if (::fstat(fd, &status) != 0) {
    error = "cannot inspect " + path.string() + ": " + std::strerror(errno);
  } else if (status.st_size > 0) {
    // mmap refuses a length of 0, so an empty file skips this and keeps a null pointer with size
    // 0. The map stays valid after the descriptor is closed.
    void* map = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
      error = "cannot map " + path.string() + ": " + std::strerror(errno);
    } else {
      file.data_ = static_cast<const char*>(map);
      file.size_ = static_cast<std::size_t>(status.st_size);
    }
  }
  ::close(fd);
  if (!error.empty()) return base::Error{std::move(error)};
  return file;
}

base::Result<std::string> CompressBytes(std::string_view bytes, int level) {
  std::unique_ptr<ZSTD_CCtx, ContextDeleter> context(ZSTD_createCCtx());
  if (!context) return base::Error{"cannot create a zstd encoder"};
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1);
  if (bytes.size() >= THREADED_FROM) ZSTD_CCtx_setParameter(context.get(), ZSTD_c_nbWorkers, COMPRESS_THREADS);
  return Run(context.get(), bytes);
}

base::Result<std::string> CompressDelta(std::string_view base, std::string_view target, int level) {
  std::unique_ptr<ZSTD_CCtx, ContextDeleter> context(ZSTD_createCCtx());
  if (!context) return base::Error{"cannot create a zstd encoder"};
  const std::size_t largest = std::max(base.size(), target.size());
  // Two to this power exceeds the larger size, within zstd's limits: for 5,000,000 and 6,000,000
  // bytes the high bit is 22, so the log is 23, a window of 8,388,608 bytes.
  const unsigned windowLog = std::clamp<unsigned>(HighBit(largest) + 1, ZSTD_WINDOWLOG_MIN, ZSTD_WINDOWLOG_MAX);
  const ZSTD_compressionParameters params = ZSTD_getCParams(level, target.size(), base.size());
  // Binary-tree strategies keep two links per position in the chain table, so it spans half as
  // many positions, one bit less.
  const unsigned cycleLog = params.chainLog - (params.strategy >= ZSTD_btlazy2 ? 1 : 0);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, static_cast<int>(windowLog));
  if (windowLog > cycleLog) ZSTD_CCtx_setParameter(context.get(), ZSTD_c_enableLongDistanceMatching, 1);
  if (target.size() >= THREADED_FROM) ZSTD_CCtx_setParameter(context.get(), ZSTD_c_nbWorkers, COMPRESS_THREADS);
  // zstd only references the base here and for the next frame only, so its bytes must stay in
  // place until Run returns.
  const std::size_t referenced = ZSTD_CCtx_refPrefix(context.get(), base.data(), base.size());
  if (ZSTD_isError(referenced)) return base::Error{std::string("zstd: ") + ZSTD_getErrorName(referenced)};
  return Run(context.get(), target);
}

}  // namespace hotlaunch::package

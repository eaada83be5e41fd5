/*
 * Compresses byte strings and files into zstd frames, alone or as a delta against a base.
 * CompressBytes and CompressDelta keep input and result in memory and finish through Run, while
 * CompressFileTo and CompressDeltaTo write the frame to a file as it is produced, through
 * FrameFile, to limit memory. A delta gives the base to the encoder as a prefix, so decoding needs
 * the same base again. Each frame carries a checksum. Large inputs are shared among worker
 * threads, except in CompressDeltaTo, whose extra thread only releases mapped pages.
 */
#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/package/forms/StoredForms.h>

#define ZSTD_STATIC_LINKING_ONLY  // for ZSTD_getCParams
#include <zstd.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace hotlaunch::package {

namespace {

// Inputs from this size on are compressed by a fixed number of threads (a fixed number, so that
// the frame does not depend on the machine that packs).
constexpr std::size_t THREADED_FROM = std::size_t{8} << 20;
constexpr int COMPRESS_THREADS = 4;
constexpr int STREAMED_COMPRESS_THREADS = 2;

// Lets a unique_ptr free the encoder on each return path, including the error ones.
struct ContextDeleter {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

// Compresses bytes in one call with the parameters and prefix already set on the context. The
// buffer starts at zstd's upper bound for the size, so incompressible input fits as well, and is
// then cut to the real length.
base::Result<std::string> Run(ZSTD_CCtx* context, std::string_view bytes) {
  std::string frame(ZSTD_compressBound(bytes.size()), '\0');
  const std::size_t size = ZSTD_compress2(context, frame.data(), frame.size(), bytes.data(), bytes.size());
  if (ZSTD_isError(size)) return base::Error{std::string("zstd: ") + ZSTD_getErrorName(size)};
  frame.resize(size);
  return frame;
}

// Position of the highest set bit, the rounded-down base-2 logarithm: 1 gives 0, 4096 and 5000
// give 12. 0 gives 0 as well.
unsigned HighBit(std::size_t value) {
  unsigned bit = 0;
  while (value >>= 1) ++bit;
  return bit;
}

/// Largest LDM table of a delta's encoder (2^22 entries): the default for a window of a whole
/// large file would take 128 MiB and more.
constexpr int MAX_LDM_HASH_LOG = 22;
/// Input slices of the streamed encoders, and how much input passes between two hand-backs of
/// mapped pages.
constexpr std::size_t READ_SLICE = std::size_t{1} << 20;
// The step by which CompressDeltaTo offers more of its mapped target to the encoder.
constexpr std::size_t FORGET_EVERY = std::size_t{32} << 20;
constexpr std::chrono::milliseconds FORGET_INTERVAL{20};

// Reads errno, so it has to be called before anything else can change it.
base::Error Errno(std::string_view what, const std::filesystem::path& path) {
  return base::Error::FromSystem(std::string(what) + " " + path.string(), errno);
}

/// A file written by the streamed encoders.
class FrameFile {
 public:
  // A constructor cannot return a status, so a failure stays behind as fd_ -1. Opened reads errno
  // for it and has to be the next call. A file already at path is emptied.
  explicit FrameFile(const std::filesystem::path& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  // Closes the descriptor when an error skipped Close. What was written so far stays on disk under
  // its name.
  ~FrameFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  FrameFile(const FrameFile&) = delete;
  FrameFile& operator=(const FrameFile&) = delete;
  [[nodiscard]] base::Status Opened() const {
    if (fd_ < 0) return Errno("cannot create", path_);
    return {};
  }
  [[nodiscard]] base::Status Write(const char* data, std::size_t size) {
    // write may take fewer bytes than asked, so the loop moves on by what it took, and it repeats
    // a call that a signal interrupted. A size of 0 does nothing, which Drive relies on when the
    // encoder had no output.
    while (size > 0) {
      const ssize_t wrote = ::write(fd_, data, size);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) return Errno("cannot write", path_);
      data += wrote;
      size -= static_cast<std::size_t>(wrote);
      written_ += wrote;
    }
    return {};
  }
  [[nodiscard]] base::Status Close() {
    // Cleared before closing, so the destructor does not close the same number again, even when
    // close reports an error.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return Errno("cannot write", path_);
    return {};
  }
  std::int64_t Written() const { return written_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  std::int64_t written_ = 0;
};

/// Runs the encoder over input until it has taken all of it (and, with end, finished the frame),
/// writing what it produces.
base::Status Drive(ZSTD_CCtx* context, ZSTD_inBuffer& input, ZSTD_EndDirective end, std::string& buffer,
                   FrameFile& out) {
  for (;;) {
    ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
    const std::size_t left = ZSTD_compressStream2(context, &output, &input, end);
    if (ZSTD_isError(left)) return base::Error{std::string("zstd: ") + ZSTD_getErrorName(left)};
    // Written before the next round, which fills the same buffer from its start.
    if (auto wrote = out.Write(buffer.data(), output.pos); !wrote) return wrote;
    // While the frame goes on, taking the input is enough, and the encoder may hold back output
    // for a later call. At the end only a result of 0 says that the frame is complete and flushed.
    const bool done = end == ZSTD_e_end ? left == 0 : input.pos == input.size;
    if (done) return {};
  }
}

}  // namespace

MappedFile::~MappedFile() {
  // An empty file has no mapping and a null data_, so there is nothing to release.
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
}

MappedFile::MappedFile(MappedFile&& other) noexcept : data_(other.data_), size_(other.size_) {
  // The source gives up the mapping, or both destructors would unmap it.
  other.data_ = nullptr;
  other.size_ = 0;
}

void MappedFile::Forget() const {
  // Drops the pages but keeps the mapping. It is private and read-only, so a later access finds
  // the file's bytes again, at the cost of a page fault.
  if (data_ != nullptr) ::madvise(const_cast<char*>(data_), size_, MADV_DONTNEED);
}

base::Result<MappedFile> MappedFile::Open(const std::filesystem::path& path) {
  const base::files::UniqueFd fd = HOTLAUNCH_TRY(base::files::OpenFile(path, O_RDONLY));
  struct stat status {};
  MappedFile file;
  if (::fstat(fd.Get(), &status) != 0) return Errno("cannot inspect", path);
  // mmap refuses a length of 0, so an empty file stays a null pointer with size 0.
  if (status.st_size > 0) {
    // The mapping outlives the descriptor, which closes on return. The file must not be shortened
    // meanwhile: touching a page past its new end raises SIGBUS.
    void* map = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE, fd.Get(), 0);
    if (map == MAP_FAILED) return Errno("cannot map", path);
    file.data_ = static_cast<const char*>(map);
    file.size_ = static_cast<std::size_t>(status.st_size);
  }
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
  // Picks a window larger than the larger input: for 100,000,000 bytes the highest bit is 26, so
  // the window is 2^27, or 134,217,728 bytes. A decoder with zstd's default limit accepts windows
  // up to 2^27; beyond that its limit has to be raised.
  const unsigned windowLog = std::clamp<unsigned>(HighBit(largest) + 1, ZSTD_WINDOWLOG_MIN, ZSTD_WINDOWLOG_MAX);
  const ZSTD_compressionParameters params = ZSTD_getCParams(level, target.size(), base.size());
  // From btlazy2 on, the chain table holds a binary tree with two entries for each position, so it
  // covers half the distance, one bit less.
  const unsigned cycleLog = params.chainLog - (params.strategy >= ZSTD_btlazy2 ? 1 : 0);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, static_cast<int>(windowLog));
  // Where the window reaches further than the ordinary match tables, long-distance matching finds
  // the parts of the base they no longer cover.
  if (windowLog > cycleLog) ZSTD_CCtx_setParameter(context.get(), ZSTD_c_enableLongDistanceMatching, 1);
  if (target.size() >= THREADED_FROM) ZSTD_CCtx_setParameter(context.get(), ZSTD_c_nbWorkers, COMPRESS_THREADS);
  // The base is referenced, not copied, and for the next frame only, so its bytes have to stay in
  // place until Run returns.
  const std::size_t referenced = ZSTD_CCtx_refPrefix(context.get(), base.data(), base.size());
  if (ZSTD_isError(referenced)) return base::Error{std::string("zstd: ") + ZSTD_getErrorName(referenced)};
  return Run(context.get(), target);
}

}  // namespace hotlaunch::package

namespace hotlaunch::package {

base::Result<std::int64_t> CompressFileTo(const std::filesystem::path& source, const std::filesystem::path& target,
                                          int level) {
  const int in = base::files::OpenDescriptor(source, O_RDONLY);
  if (in < 0) return Errno("cannot open", source);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{in};
  struct stat status {};
  if (::fstat(in, &status) != 0) return Errno("cannot inspect", source);
  std::unique_ptr<ZSTD_CCtx, ContextDeleter> context(ZSTD_createCCtx());
  if (!context) return base::Error{"cannot create a zstd encoder"};
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1);
  const auto size = static_cast<std::size_t>(status.st_size);
  // Fewer workers than CompressBytes has, for memory: each holds its own tables and job buffers,
  // and the frame does not depend on their number.
  if (size >= THREADED_FROM) ZSTD_CCtx_setParameter(context.get(), ZSTD_c_nbWorkers, STREAMED_COMPRESS_THREADS);
  // Puts the size into the frame header and lets the encoder choose for it. A frame ended with
  // another number of bytes is an error, so the loop has to deliver exactly this many.
  ZSTD_CCtx_setPledgedSrcSize(context.get(), size);
  FrameFile out(target);
  if (auto opened = out.Opened(); !opened) return opened.Failure();
  std::string slice(READ_SLICE, '\0');
  std::string buffer(ZSTD_CStreamOutSize(), '\0');
  std::size_t total = 0;
  for (;;) {
    const ssize_t got = ::read(in, slice.data(), slice.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Errno("cannot read", source);
    total += static_cast<std::size_t>(got);
    if (total > size) return base::Error{source.string() + " grew while it was packed"};
    ZSTD_inBuffer input{slice.data(), static_cast<std::size_t>(got), 0};
    // Ending on the byte count saves a final empty read: 2.5 MiB takes reads of 1, 1 and 0.5 MiB.
    // An empty file arrives here with got 0 and still gets a frame. A 0 before size bytes means
    // that the file shrank, which ends in an error, from the encoder or from the check after the
    // loop.
    const bool last = got == 0 || total == size;
    if (auto driven = Drive(context.get(), input, last ? ZSTD_e_end : ZSTD_e_continue, buffer, out); !driven) {
      return driven.Failure().Context(source.string());
    }
    if (last) break;
  }
  if (total != size) return base::Error{source.string() + " changed while it was packed"};
  // Closed by hand rather than left to the destructor, which would drop an error that shows up
  // only at close.
  if (auto closed = out.Close(); !closed) return closed.Failure();
  return out.Written();
}

base::Result<std::int64_t> CompressDeltaTo(const std::filesystem::path& basePath, const std::filesystem::path& source,
                                           const std::filesystem::path& target, int level) {
  // Both maps are declared before the encoder and the thread that use them, so they are released
  // after these are gone.
  auto base = MappedFile::Open(basePath);
  if (!base) return base.Failure();
  auto bytes = MappedFile::Open(source);
  if (!bytes) return bytes.Failure();
  const std::string_view baseBytes = base->Bytes();
  const std::string_view targetBytes = bytes->Bytes();
  std::unique_ptr<ZSTD_CCtx, ContextDeleter> context(ZSTD_createCCtx());
  if (!context) return base::Error{"cannot create a zstd encoder"};
  const std::size_t largest = std::max(baseBytes.size(), targetBytes.size());
  const unsigned windowLog = std::clamp<unsigned>(HighBit(largest) + 1, ZSTD_WINDOWLOG_MIN, ZSTD_WINDOWLOG_MAX);
  const ZSTD_compressionParameters params = ZSTD_getCParams(level, targetBytes.size(), baseBytes.size());
  const unsigned cycleLog = params.chainLog - (params.strategy >= ZSTD_btlazy2 ? 1 : 0);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, static_cast<int>(windowLog));
  if (windowLog > cycleLog) {
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_enableLongDistanceMatching, 1);
    // Seven bits below the window, up to the cap: a window of 2^27 gets a table of 2^20 entries,
    // and one of 2^31 gets 2^22 instead of 2^24.
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_ldmHashLog,
                           std::min<int>(MAX_LDM_HASH_LOG, static_cast<int>(windowLog) - 7));
  }
  // The whole input stays in place (it is mapped), so the encoder needs no window buffer of its own.
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_stableInBuffer, 1);
  // The loop below offers the target in parts, so the encoder has to be told the full size
  // beforehand.
  ZSTD_CCtx_setPledgedSrcSize(context.get(), targetBytes.size());
  const std::size_t referenced = ZSTD_CCtx_refPrefix(context.get(), baseBytes.data(), baseBytes.size());
  if (ZSTD_isError(referenced)) return base::Error{std::string("zstd: ") + ZSTD_getErrorName(referenced)};
  FrameFile out(target);
  if (auto opened = out.Opened(); !opened) return opened.Failure();
  std::string buffer(ZSTD_CStreamOutSize(), '\0');
  // The maps' clean pages go back to the page cache every few milliseconds while the encoder
  // runs (it indexes the whole base at its first call, and looks back anywhere later): what it
  // touches again is read from the page cache, so the files never become resident whole.
  std::mutex forgetting;
  std::condition_variable stop;
  bool done = false;
  std::thread forgetter([&] {
    std::unique_lock lock(forgetting);
    // wait_for gives up the lock while it sleeps. It returns false when the interval has passed,
    // which leads to another round, and true once done is set.
    while (!stop.wait_for(lock, FORGET_INTERVAL, [&] { return done; })) {
      base->Forget();
      bytes->Forget();
    }
  });
  // Stops and joins the thread on each way out, early error returns included: destroying a
  // std::thread that is still joinable ends the process. It is declared after everything the
  // thread refers to, so it runs before those are destroyed.
  struct Joiner {
    std::mutex& mutex;
    std::condition_variable& stop;
    bool& done;
    std::thread& thread;
    ~Joiner() {
      {
        std::lock_guard lock(mutex);
        // Set under the lock, so the change cannot fall between the thread's test of done and the
        // start of its wait.
        done = true;
      }
      stop.notify_all();
      thread.join();
    }
  } joiner{forgetting, stop, done, forgetter};
  // The input is offered a slice more at a time (a stable input may grow, never move).
  ZSTD_inBuffer input{targetBytes.data(), std::min(targetBytes.size(), FORGET_EVERY), 0};
  for (;;) {
    // Example: a target of 80 MiB is offered as 32, 64 and then 80 MiB, and the last of these asks
    // the encoder to finish. An empty target is at its last part from the start.
    const bool last = input.size == targetBytes.size();
    ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
    const std::size_t left = ZSTD_compressStream2(context.get(), &output, &input, last ? ZSTD_e_end : ZSTD_e_continue);
    if (ZSTD_isError(left)) return base::Error{source.string() + ": zstd: " + ZSTD_getErrorName(left)};
    if (auto wrote = out.Write(buffer.data(), output.pos); !wrote) return wrote.Failure();
    if (last && left == 0) break;
    // Grows the input only after the encoder has taken what it was offered; until then the loop
    // calls again with the same input to drain the output. pos is left alone, as a stable input
    // requires.
    if (!last && input.pos == input.size) input.size = std::min(targetBytes.size(), input.size + FORGET_EVERY);
  }
  if (auto closed = out.Close(); !closed) return closed.Failure();
  return out.Written();
}

}  // namespace hotlaunch::package

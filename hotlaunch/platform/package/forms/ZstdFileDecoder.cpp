#include <hotlaunch/platform/package/forms/ZstdFileDecoder.h>

#define ZSTD_STATIC_LINKING_ONLY  // for ZSTD_d_stableOutBuffer
#include <zstd.h>
#include <zstd_errors.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/base/Sha256.h>

namespace hotlaunch::package {

namespace {

// Decoded bytes are handed back to the page cache in steps of this size, so that the process
// holds at most about this much of the decoded file (the kernel writes it back meanwhile).
constexpr std::size_t FORGET_STEP = std::size_t{8} << 20;
constexpr std::size_t MIN_SLICE = 64;
constexpr std::size_t MAX_SLICE = std::size_t{1} << 20;

std::string Errno(std::string_view what, const std::filesystem::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

ZstdFileDecoder::ZstdFileDecoder(Target target) : target_(std::move(target)) {}

ZstdFileDecoder::~ZstdFileDecoder() { Close(); }

void ZstdFileDecoder::Close() {
  if (context_ != nullptr) ZSTD_freeDCtx(context_);
  context_ = nullptr;
  if (output_ != nullptr) ::munmap(output_, static_cast<std::size_t>(target_.size));
  output_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (base_ != nullptr) ::munmap(const_cast<char*>(base_), baseSize_);
  base_ = nullptr;
  if (baseFd_ >= 0) ::close(baseFd_);
  baseFd_ = -1;
  open_ = false;
}

base::Status ZstdFileDecoder::Open() {
  Close();
  produced_ = 0;
  forgotten_ = 0;
  frameDone_ = false;
  hash_ = std::make_unique<base::Sha256>();
  const auto size = static_cast<std::size_t>(target_.size);
  fd_ = base::files::OpenDescriptor(target_.decoded, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW);
  if (fd_ < 0) return base::Error{Errno("cannot create", target_.decoded)};
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return base::Error{Errno("cannot size", target_.decoded)};
  if (size > 0) {
    void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (map == MAP_FAILED) return base::Error{Errno("cannot map", target_.decoded)};
    output_ = static_cast<char*>(map);
  }
  if (target_.base) {
    baseFd_ = base::files::OpenDescriptor(*target_.base, O_RDONLY | O_NOFOLLOW);
    if (baseFd_ < 0) return base::Error{Errno("cannot open the delta's base", *target_.base)};
    struct stat status {};
    if (::fstat(baseFd_, &status) != 0) return base::Error{Errno("cannot inspect the delta's base", *target_.base)};
    baseSize_ = static_cast<std::size_t>(status.st_size);
    if (baseSize_ > 0) {
      void* map = ::mmap(nullptr, baseSize_, PROT_READ, MAP_PRIVATE, baseFd_, 0);
      if (map == MAP_FAILED) return base::Error{Errno("cannot map the delta's base", *target_.base)};
      base_ = static_cast<const char*>(map);
    }
  }
  context_ = ZSTD_createDCtx();
  if (context_ == nullptr) return base::Error{"cannot create a zstd decoder"};
  // The output is the window: no window buffer is allocated, so a frame's window size costs no
  // memory and any the format allows is taken.
  ZSTD_DCtx_setParameter(context_, ZSTD_d_stableOutBuffer, 1);
  ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, ZSTD_WINDOWLOG_MAX);
  if (base_ != nullptr) {
    const std::size_t result = ZSTD_DCtx_refPrefix(context_, base_, baseSize_);
    if (ZSTD_isError(result))
      return base::Error{std::string("cannot use the delta's base: ") + ZSTD_getErrorName(result)};
  }
  open_ = true;
  return {};
}

void ZstdFileDecoder::Restart() { Close(); }

void ZstdFileDecoder::Forget(std::size_t upTo) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t end = upTo / page * page;
  if (end <= forgotten_) return;
  // The pages stay in the page cache, dirty until written back; the decoder may still read them
  // as its window, and they are faulted in again then.
  ::madvise(output_ + forgotten_, end - forgotten_, MADV_DONTNEED);
  forgotten_ = end;
}

base::Status ZstdFileDecoder::Consume(std::string_view bytes) {
  if (!open_) {
    if (base::Status opened = Open(); !opened) return opened;
  }
  const auto size = static_cast<std::size_t>(target_.size);
  char none = 0;
  ZSTD_outBuffer out{output_ != nullptr ? output_ : &none, size, produced_};
  std::size_t offered = 0;
  while (offered < bytes.size()) {
    if (frameDone_) return base::Error{"the zstd frame is followed by other bytes"};
    // The input goes in slices sized so that each call decodes a few MiB at most: a delta's few
    // bytes can stand for hundreds of MiB, and the decoded pages are handed back between calls.
    ZSTD_inBuffer in{bytes.data() + offered, std::min(slice_, bytes.size() - offered), 0};
    const std::size_t before = out.pos;
    const std::size_t result = ZSTD_decompressStream(context_, &out, &in);
    offered += in.pos;
    if (ZSTD_isError(result)) {
      if (ZSTD_getErrorCode(result) == ZSTD_error_dstSize_tooSmall) {
        return base::Error{"the zstd frame decodes to more than the " + std::to_string(size) +
                           " bytes the manifest gives"};
      }
      return base::Error{std::string("cannot decode the zstd frame: ") + ZSTD_getErrorName(result)};
    }
    if (out.pos > produced_) {
      hash_->Update(output_ + produced_, out.pos - produced_);
      produced_ = out.pos;
      if (produced_ - forgotten_ >= FORGET_STEP) Forget(produced_);
    }
    const std::size_t decoded = out.pos - before;
    if (decoded > FORGET_STEP / 4) {
      slice_ = std::max<std::size_t>(MIN_SLICE, slice_ / 4);
    } else if (decoded < FORGET_STEP / 16) {
      slice_ = std::min<std::size_t>(MAX_SLICE, slice_ * 2);
    }
    if (result == 0) {
      frameDone_ = true;
    } else if (in.pos == 0 && decoded == 0 && out.pos == size) {
      return base::Error{"the zstd frame decodes to more than the " + std::to_string(size) +
                         " bytes the manifest gives"};
    }
  }
  return {};
}

base::Status ZstdFileDecoder::Finish() {
  if (!open_) {
    if (base::Status opened = Open(); !opened) return opened;
  }
  std::optional<std::string> error;
  if (!frameDone_) {
    error = "the zstd frame is cut off after " + std::to_string(produced_) + " decoded bytes";
  } else if (produced_ != static_cast<std::size_t>(target_.size)) {
    error = "the zstd frame decodes to " + std::to_string(produced_) + " bytes, the manifest gives " +
            std::to_string(target_.size);
  } else if (const base::Sha256Digest digest = hash_->Finish(); digest != target_.sha256) {
    error = "SHA-256 " + base::ToHex(digest) + " of the decoded bytes does not match the manifest's " +
            base::ToHex(target_.sha256);
  }
  const int fd = fd_;
  fd_ = -1;
  Close();
  if (fd >= 0 && ::close(fd) != 0 && !error) error = Errno("cannot close", target_.decoded);
  if (!target_.wire.empty()) ::unlink(target_.wire.c_str());  // good or not, the frame is of no further use
  if (!error) return {};
  ::unlink(target_.decoded.c_str());
  return base::Error{std::move(*error)};
}

base::Status ZstdFileDecoder::DecodeWhole(Target target, std::string_view frame) {
  target.wire.clear();
  ZstdFileDecoder decoder(std::move(target));
  if (base::Status consumed = decoder.Consume(frame); !consumed) return consumed;
  return decoder.Finish();
}

}  // namespace hotlaunch::package

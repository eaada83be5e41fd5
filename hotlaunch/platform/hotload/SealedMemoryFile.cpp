#include <hotlaunch/platform/hotload/SealedMemoryFile.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

namespace hotlaunch::hotload {

namespace {

constexpr int ALL_SEALS = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
// The kernel takes names of up to 249 bytes; shorter keeps /proc/self/maps readable.
constexpr std::size_t MAX_NAME = 200;

int CreateMemoryFile(const char* name) {
#if defined(__ANDROID__)
  // Bionic has memfd_create only from API level 30; the system call is older.
  return static_cast<int>(syscall(__NR_memfd_create, name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
#else
  return memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
#endif
}

std::string SafeName(std::string_view name) {
  std::string safe;
  for (char c : name.substr(0, MAX_NAME)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_' || c == ':';
    safe.push_back(plain ? c : '_');
  }
  return safe.empty() ? std::string("module") : safe;
}

base::Error Failure(std::string_view step, int error) {
  return base::Error{fmt::format("memory file: {} failed: {}", step, std::strerror(error)), base::ErrorKind::System,
                     error};
}

}  // namespace

base::Result<SealedMemoryFile> SealedMemoryFile::Create(std::string_view name, std::string_view bytes) {
  std::string safeName = SafeName(name);
  const int fd = CreateMemoryFile(safeName.c_str());
  if (fd < 0) return Failure("memfd_create", errno);
  SealedMemoryFile file(fd, std::move(safeName));

  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failure("write", errno);
    }
    if (n == 0) return Failure("write", EIO);
    written += static_cast<std::size_t>(n);
  }
  if (fcntl(fd, F_ADD_SEALS, ALL_SEALS) != 0) return Failure("sealing", errno);
  // The seals are what makes the bytes immutable; make sure the kernel holds every one.
  const int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0) return Failure("reading the seals", errno);
  if ((seals & ALL_SEALS) != ALL_SEALS) return Failure("sealing", EPERM);
  return file;
}

SealedMemoryFile::SealedMemoryFile(SealedMemoryFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)) {}

SealedMemoryFile& SealedMemoryFile::operator=(SealedMemoryFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
  }
  return *this;
}

SealedMemoryFile::~SealedMemoryFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string SealedMemoryFile::ProcPath() const { return fmt::format("/proc/self/fd/{}", fd_); }

int SealedMemoryFile::Release() { return std::exchange(fd_, -1); }

}  // namespace hotlaunch::hotload

#include <hotlaunch/platform/package/cache/CacheLock.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/engine/Log.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>

namespace hotlaunch::package {

namespace {

/// The process id the holder wrote, as text, or empty.
std::string HolderOf(int fd) {
  char text[32] = {};
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  if (got <= 0) return {};
  std::string holder(text, static_cast<std::size_t>(got));
  while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
  for (char c : holder) {
    if (c < '0' || c > '9') return {};
  }
  return holder;
}

}  // namespace

CacheLock::~CacheLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the flock
}

std::filesystem::path CacheLock::PathIn(const std::filesystem::path& sandbox) {
  return sandbox / MANAGER_FOLDER_NAME / "cache.lock";
}

std::variant<std::unique_ptr<CacheLock>, CacheLock::Failure> CacheLock::Acquire(
    const std::filesystem::path& sandbox, bool wait, const std::function<void(const std::string&)>& onWaiting) {
  const std::filesystem::path path = PathIn(sandbox);
  // Opened beneath the sandbox without following a link: one planted at the lock file or at the
  // folder holding it is removed, and said so in the log.
  base::files::RegisterSandbox(sandbox);
  auto root = base::files::Directory::Open(sandbox, base::files::Create::Yes);
  auto folder = root ? root->OpenFolder(MANAGER_FOLDER_NAME, base::files::Create::Yes) : std::move(root);
  auto opened = folder ? folder->OpenFile(path.filename().string(), O_RDWR | O_CREAT)
                       : base::Result<base::files::UniqueFd>(folder.Failure());
  if (!folder) return Failure{"cannot create the package cache folder: " + folder.ErrorText()};
  if (!opened) return Failure{"cannot open the package cache lock: " + opened.ErrorText()};
  const int fd = opened->Release();
  int result = ::flock(fd, LOCK_EX | LOCK_NB);
  if (result != 0 && errno == EWOULDBLOCK) {
    const std::string holder = HolderOf(fd);
    const std::string line = "the package cache of the sandbox " + sandbox.string() + " is in use by another process" +
                             (holder.empty() ? std::string() : " (pid " + holder + ")");
    if (!wait) {
      ::close(fd);
      return Failure{line, true};
    }
    if (onWaiting) onWaiting(line + "; waiting for it to finish");
    do {
      result = ::flock(fd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
  }
  if (result != 0) {
    const std::string error = "cannot lock " + path.string() + ": " + std::strerror(errno);
    ::close(fd);
    return Failure{error};
  }
  // The holder's name for the next process that has to wait; the lock itself does not depend on it.
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    const std::string error = "cannot write the package cache lock " + path.string() + ": " + std::strerror(errno);
    ::close(fd);
    return Failure{error};
  }
  return std::unique_ptr<CacheLock>(new CacheLock(path, fd));
}

}  // namespace hotlaunch::package

#include <hotlaunch/platform/base/Files.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace hotlaunch::base::files {

namespace fs = std::filesystem;

namespace {

/// The folder to resolve path from, and path relative to it: a registered sandbox that holds it,
/// or else its own folder.
struct Anchored {
  Result<Directory> folder;
  std::string relative;
  bool inSandbox = false;
};

Anchored Anchor(const fs::path& path, Create create) {
  if (auto beneath = SandboxBeneath(path))
    return {Directory::Open(beneath->first, create), std::move(beneath->second), true};
  return {Directory::Open(path.parent_path(), create, false), path.filename().string()};
}

/// A path outside every sandbox, opened as it is (its links are the user's own). Only a link
/// where the caller refuses one (O_NOFOLLOW) and makes the file (O_CREAT) is removed: it stands
/// where a file of ours is to be made.
Result<UniqueFd> OpenOutside(const fs::path& path, int flags, mode_t mode) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != ELOOP || (flags & (O_NOFOLLOW | O_CREAT)) != (O_NOFOLLOW | O_CREAT) || attempt > 0) break;
    auto removed = RemovePlantedLink(path);
    if (!removed || !*removed) break;
  }
  return Error::FromSystem("cannot open " + path.string(), errno);
}

}  // namespace

Status SyncDirectory(const fs::path& folder) {
  std::error_code ec;
  const fs::path normal = fs::absolute(folder.empty() ? fs::path(".") : folder, ec).lexically_normal();
  if (auto beneath = SandboxBeneath(normal)) {
    const Directory root = HOTLAUNCH_TRY(Directory::Open(beneath->first));
    return HOTLAUNCH_TRY(root.OpenFolder(beneath->second)).Sync();
  }
  return HOTLAUNCH_TRY(Directory::Open(folder)).Sync();
}

Result<bool> RemovePlantedLink(const fs::path& path) {
  if (path.filename().empty()) return false;
  Anchored anchored = Anchor(path, Create::No);
  if (!anchored.folder) return false;  // nothing there
  const auto slash = anchored.relative.rfind('/');
  Result<Directory> parent = slash == std::string::npos
                                 ? std::move(anchored.folder)
                                 : anchored.folder->OpenFolder(anchored.relative.substr(0, slash));
  if (!parent) return false;  // a folder on the way is missing (or was a link, now removed)
  const std::string name = slash == std::string::npos ? anchored.relative : anchored.relative.substr(slash + 1);
  struct stat status {};
  if (::fstatat(parent->Fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(status.st_mode))
    return false;
  // Opening it without following removes it and reports it.
  (void)parent->OpenFile(name, O_RDONLY);
  if (::fstatat(parent->Fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
    return Error::FromSystem("cannot remove the symbolic link planted at " + path.string(), errno);
  }
  return true;
}

Status WriteAtomically(const fs::path& path, std::string_view bytes) {
  Anchored anchored = Anchor(path, Create::Yes);
  if (!anchored.folder) return std::move(anchored.folder).Failure().Context("cannot write " + path.string());
  return anchored.folder->WriteAtomically(anchored.relative, bytes);
}

Result<std::string> ReadAll(const fs::path& path, std::size_t maxBytes) {
  if (!SandboxBeneath(path)) {
    return ReadOpenFile(HOTLAUNCH_TRY(OpenOutside(path, O_RDONLY, 0)), path, maxBytes);
  }
  Anchored anchored = Anchor(path, Create::No);
  if (!anchored.folder) return std::move(anchored.folder).Failure();
  return anchored.folder->Read(anchored.relative, maxBytes);
}

Result<UniqueFd> OpenFile(const fs::path& path, int flags, mode_t mode) {
  if (!SandboxBeneath(path)) return OpenOutside(path, flags, mode);
  Anchored anchored = Anchor(path, Create::No);
  if (!anchored.folder) return std::move(anchored.folder).Failure();
  return anchored.folder->OpenFile(anchored.relative, flags, mode);
}

}  // namespace hotlaunch::base::files

namespace hotlaunch::base::files {

bool WriteFully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

int OpenDescriptor(const fs::path& path, int flags, mode_t mode) {
  auto opened = OpenFile(path, flags, mode);
  if (!opened) {
    errno = opened.SystemError() != 0 ? opened.SystemError() : EINVAL;
    return -1;
  }
  return opened->Release();
}

}  // namespace hotlaunch::base::files

#include <hotlaunch/platform/base/Directory.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <hotlaunch/platform/base/Parallel.h>

namespace hotlaunch::base::files {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> g_useOpenat2{true};
std::atomic<bool> g_openat2Missing{false};  // ENOSYS (an old kernel, qemu) or a seccomp filter
thread_local bool t_lastUsedOpenat2 = false;

/// The planted links removed and not yet logged, and the registered sandboxes.
struct Shared {
  std::mutex mutex;
  std::vector<std::string> reports;
  std::atomic<bool> reported{false};   // reports is not empty: read each frame without the lock
  std::vector<std::string> sandboxes;  // normal absolute paths
};
Shared& State() {
  static Shared state;
  return state;
}

constexpr std::size_t MAX_REPORTS = 256;  // a folder full of links logs this many, not all

/// The failure of a system call on path, with its errno.
Error Describe(std::string_view what, const fs::path& path, int error = errno) {
  return Error::FromSystem(std::string(what) + " " + path.string(), error);
}

std::string Join(std::string_view base, std::string_view name) {
  if (base.empty()) return std::string(name);
  std::string joined(base);
  joined += '/';
  joined += name;
  return joined;
}

/// The components of a path relative to a folder, or why it is none.
Result<std::vector<std::string>> Split(std::string_view relative) {
  std::vector<std::string> parts;
  if (relative.empty() || relative.front() == '/')
    return Error{"not a path beneath the folder: \"" + std::string(relative) + "\"", ErrorKind::Refused};
  std::size_t position = 0;
  while (position <= relative.size()) {
    const auto slash = relative.find('/', position);
    const auto end = slash == std::string_view::npos ? relative.size() : slash;
    const std::string_view part = relative.substr(position, end - position);
    if (part == "..")
      return Error{"a path that leaves its folder: \"" + std::string(relative) + "\"", ErrorKind::Refused};
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    position = slash + 1;
  }
  if (parts.empty())
    return Error{"not a path beneath the folder: \"" + std::string(relative) + "\"", ErrorKind::Refused};
  return parts;
}

/// Queues a line about something planted in the sandbox and removed, for the main thread to log.
void Report(std::string line) {
  Shared& state = State();
  std::lock_guard lock(state.mutex);
  if (state.reports.size() < MAX_REPORTS) state.reports.push_back(std::move(line));
  state.reported.store(true, std::memory_order_release);
}

/// Removes the symbolic link at name in the folder dirfd, if that is what it is, and reports it
/// under where (its path from the sandbox, or its whole path outside one). Returns whether there
/// was a link.
bool RemoveIfLink(int dirfd, const std::string& name, const std::string& where) {
  struct stat status {};
  if (::fstatat(dirfd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(status.st_mode)) return false;
  char target[512] = {};
  const ssize_t length = ::readlinkat(dirfd, name.c_str(), target, sizeof target - 1);
  if (::unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT) return false;
  Report("removed a symbolic link planted at " + where + " (to " +
         std::string(target, length > 0 ? static_cast<std::size_t>(length) : 0) + "); it is not followed");
  return true;
}

/// What an entry is, for the line that reports its removal.
const char* KindName(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISREG(mode)) return "a file";
  return "a special file";
}

constexpr int MAX_TREE_DEPTH = 32;  // a deeper tree planted where a file belongs is left as it is

/// Removes everything in the folder open at fd without following a link, depth folders deep at
/// most; false when something stayed.
bool EmptyFolder(int fd, int depth) {
  if (depth > MAX_TREE_DEPTH) return false;
  const int copy = ::dup(fd);
  if (copy < 0) return false;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return false;
  }
  std::vector<std::string> folders;
  bool emptied = true;
  while (const dirent* item = ::readdir(dir)) {
    const std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    if (::unlinkat(fd, item->d_name, 0) == 0) continue;
    if (errno == EISDIR || errno == EPERM) {
      folders.emplace_back(name);
    } else if (errno != ENOENT) {
      emptied = false;
    }
  }
  ::closedir(dir);
  for (const std::string& name : folders) {
    const int inner = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0) {
      emptied = false;
      continue;
    }
    emptied = EmptyFolder(inner, depth + 1) && emptied;
    ::close(inner);
    emptied = (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) && emptied;
  }
  return emptied;
}

enum class Belongs { File, Folder };

/// Removes the entry name of the folder dirfd if it is not what belongs there: for a file,
/// anything but a regular file (a FIFO, a socket, a device, a folder); for a folder, anything but
/// a folder (a regular file among them). A link is RemoveIfLink's. Reports it under where, and
/// returns whether there was one, and it is gone.
bool RemoveMisplaced(int dirfd, const std::string& name, const std::string& where, Belongs belongs) {
  struct stat status {};
  if (::fstatat(dirfd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(status.st_mode)) return false;
  if (belongs == Belongs::File ? S_ISREG(status.st_mode) : S_ISDIR(status.st_mode)) return false;
  bool removed = false;
  if (S_ISDIR(status.st_mode)) {
    const int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      removed = EmptyFolder(fd, 0);
      ::close(fd);
    }
    removed = removed && (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT);
  } else {
    removed = ::unlinkat(dirfd, name.c_str(), 0) == 0 || errno == ENOENT;
  }
  if (!removed) return false;
  Report("removed " + std::string(KindName(status.st_mode)) + " planted at " + where + " where " +
         (belongs == Belongs::File ? "a regular file" : "a folder") + " belongs; it is not read");
  return true;
}

/// Whether the file that an open with flags gave at fd is a regular file; its status goes to
/// status when asked for. One that O_CREAT | O_EXCL opened is: that open makes a regular file of
/// its own and fails on any name already there, a link or a folder among them (EEXIST), so it
/// needs no fstat unless its status is asked for.
bool IsRegular(int fd, int flags, struct stat* status) {
  if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) && status == nullptr) return true;
  struct stat own {};
  struct stat& into = status != nullptr ? *status : own;
  return ::fstat(fd, &into) == 0 && S_ISREG(into.st_mode);
}

/// One step of the walk: the folder name inside dirfd, made when missing with create; a link
/// there is removed (and, with create, a real folder made in its place).
Result<UniqueFd> StepInto(int dirfd, const std::string& name, Create create, const std::string& where,
                          const fs::path& path) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return UniqueFd(fd);
    const int error = errno;
    if (error == ENOENT && create == Create::Yes) {
      if (::mkdirat(dirfd, name.c_str(), 0755) != 0 && errno != EEXIST)
        return Describe("cannot create the folder", path);
      continue;
    }
    if ((error == ELOOP || error == ENOTDIR) &&
        (RemoveIfLink(dirfd, name, where) || RemoveMisplaced(dirfd, name, where, Belongs::Folder))) {
      if (create == Create::Yes) continue;
      return Describe("cannot open the folder", path, ENOENT);
    }
    return Describe("cannot open the folder", path, error);
  }
  return Describe("cannot open the folder", path, ELOOP);
}

}  // namespace

std::string Directory::Where(std::string_view fromAnchor) const {
  if (sandbox_) return std::string(fromAnchor) + " in the sandbox";
  return (anchor_ / std::string(fromAnchor)).string();
}

Result<UniqueFd> Directory::Resolve(std::string_view relative, int flags, mode_t mode, bool folder, Create create,
                                    struct stat* status) const {
  const int dirfd = Fd();
  const fs::path& folderPath = path_;
  t_lastUsedOpenat2 = false;
  auto parts = Split(relative);
  if (!parts) return std::move(parts).Failure();
  const fs::path path = folderPath / std::string(relative);
  if (folder) flags = O_RDONLY | O_DIRECTORY;
  flags |= O_NOFOLLOW | O_CLOEXEC;
  // A file is opened so that nothing can block it (a FIFO without a writer, a device) or make it
  // a terminal; O_NONBLOCK changes nothing for a regular file, which is all a file opened here
  // may be.
  if (!folder) flags |= O_NONBLOCK | O_NOCTTY;

  if (g_useOpenat2.load(std::memory_order_relaxed) && !g_openat2Missing.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const std::string text(relative);
    const long fd = ::syscall(SYS_openat2, dirfd, text.c_str(), &how, sizeof how);
    const int error = errno;
    if (fd >= 0) {
      UniqueFd opened(static_cast<int>(fd));
      if (folder || IsRegular(opened.Get(), flags, status)) {
        t_lastUsedOpenat2 = true;
        return opened;
      }
      // Something else stands where the file belongs: the walk below removes it.
    } else if (error == ENOSYS || error == E2BIG) {
      g_openat2Missing.store(true, std::memory_order_relaxed);
    } else if (error == ENOENT && create == Create::No) {
      return Describe(folder ? "cannot open the folder" : "cannot open", path, error);
    } else if (error != ELOOP && error != ENOTDIR && error != EXDEV && error != ENOENT && error != EPERM &&
               error != EAGAIN && error != ENXIO && error != EISDIR && !(error == EEXIST && (flags & O_EXCL) != 0)) {
      return Describe(folder ? "cannot open the folder" : "cannot open", path, error);
    }
    // A link on the way (ELOOP, EXDEV; ENOTDIR for a folder; EEXIST for a new file), folders to
    // make (ENOENT), a filter that refuses the call (EPERM), a race with a rename (EAGAIN), or no
    // regular file where one belongs (a socket: ENXIO; a folder: EISDIR; a FIFO or a device that
    // opened): the walk below finds out which.
  }

  // One component at a time: each folder with O_NOFOLLOW | O_DIRECTORY relative to the last.
  UniqueFd current;
  int at = dirfd;
  std::string fromAnchor = relative_;
  const std::size_t last = parts->size() - 1;
  for (std::size_t i = 0; i < last; ++i) {
    fromAnchor = Join(fromAnchor, (*parts)[i]);
    auto next = StepInto(at, (*parts)[i], create, Where(fromAnchor), path);
    if (!next) return std::move(next).Failure();
    current = std::move(*next);
    at = current.Get();
  }
  const std::string& leaf = (*parts)[last];
  fromAnchor = Join(fromAnchor, leaf);
  if (folder) return StepInto(at, leaf, create, Where(fromAnchor), path);
  for (int attempt = 0; attempt < 4; ++attempt) {
    UniqueFd opened(::openat(at, leaf.c_str(), flags, mode));
    const int error = errno;
    if (opened && IsRegular(opened.Get(), flags, status)) return opened;
    const bool notRegular = static_cast<bool>(opened);
    opened = UniqueFd();
    const bool misplaced =
        notRegular || error == ELOOP || error == ENXIO || error == EISDIR || (error == EEXIST && (flags & O_EXCL) != 0);
    if (misplaced &&
        (RemoveIfLink(at, leaf, Where(fromAnchor)) || RemoveMisplaced(at, leaf, Where(fromAnchor), Belongs::File))) {
      if ((flags & O_CREAT) != 0) continue;
      return Describe("cannot open", path, ENOENT);
    }
    if (notRegular) {
      return Error{"cannot open " + path.string() + ": it is no regular file, and it cannot be removed",
                   ErrorKind::Invalid, EINVAL};
    }
    return Describe("cannot open", path, error);
  }
  return Describe("cannot open", path, ELOOP);
}

namespace {

/// The folder part and the last component of a relative path ("" for a name alone).
std::pair<std::string_view, std::string_view> Parent(std::string_view relative) {
  while (!relative.empty() && relative.back() == '/') relative.remove_suffix(1);
  const auto slash = relative.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view(), relative};
  return {relative.substr(0, slash), relative.substr(slash + 1)};
}

Error TooLarge(const fs::path& path, std::size_t maxBytes) {
  return Error{
      "cannot read " + path.string() + ": it is larger than the " + std::to_string(maxBytes) + " bytes it may hold",
      ErrorKind::TooLarge};
}

// Files of at least this size are read into storage whose pages were mapped on several threads.
constexpr std::size_t PARALLEL_FAULTS = std::size_t{4} << 20;

Result<std::string> ReadOpen(int fd, const fs::path& path, std::size_t maxBytes, bool* tooLarge) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return Describe("cannot read", path);
  if (!S_ISREG(status.st_mode)) return Error{"not a regular file: " + path.string(), ErrorKind::Invalid};
  if (static_cast<std::uintmax_t>(status.st_size) > maxBytes) {
    if (tooLarge != nullptr) *tooLarge = true;
    return TooLarge(path, maxBytes);
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  std::string bytes;
  if (size >= PARALLEL_FAULTS) {
    bytes.reserve(size);
    FaultInParts({{bytes.data(), size}}, PartsFor(4));
  }
  bytes.resize(size);
  std::size_t done = 0;
  for (;;) {
    if (done == bytes.size()) {
      // The file may have grown since fstat: keep reading until the end, or the limit.
      char probe[4096];
      const ssize_t more = ::read(fd, probe, sizeof probe);
      if (more < 0 && errno == EINTR) continue;
      if (more < 0) return Describe("cannot read", path);
      if (more == 0) break;
      if (bytes.size() + static_cast<std::size_t>(more) > maxBytes) {
        if (tooLarge != nullptr) *tooLarge = true;
        return TooLarge(path, maxBytes);
      }
      bytes.append(probe, static_cast<std::size_t>(more));
      done = bytes.size();
      continue;
    }
    const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Describe("cannot read", path);
    if (got == 0) {
      bytes.resize(done);  // shorter than fstat said
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

Result<Directory> Directory::Open(const fs::path& path, Create create, bool sandbox) {
  const fs::path folder = path.empty() ? fs::path(".") : path;
  if (create == Create::Yes) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Error::FromSystem("cannot create the folder " + folder.string(), ec.value());
  }
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Describe("cannot open the folder", folder);
  return Directory(UniqueFd(fd), folder, {}, folder, sandbox);
}

Result<Directory> Directory::OpenFolder(std::string_view relative, Create create) const {
  auto fd = Resolve(relative, 0, 0, true, create, nullptr);
  if (!fd) return std::move(fd).Failure();
  return Directory(std::move(*fd), path_ / std::string(relative), Join(relative_, relative), anchor_, sandbox_);
}

Result<UniqueFd> Directory::OpenFile(std::string_view relative, int flags, mode_t mode, struct stat* status) const {
  return Resolve(relative, flags, mode, false, Create::No, status);
}

Result<std::string> Directory::Read(std::string_view relative, std::size_t maxBytes) const {
  auto fd = OpenFile(relative, O_RDONLY);
  if (!fd) return std::move(fd).Failure();
  bool tooLarge = false;
  auto bytes = ReadOpen(fd->Get(), path_ / std::string(relative), maxBytes, &tooLarge);
  if (tooLarge && sandbox_) {
    // The sandbox's own file, grown past what it may hold (a sparse giant planted there): damaged.
    *fd = UniqueFd();
    if (Remove(relative)) {
      Report("removed " + Where(Join(relative_, relative)) + ": it held more than the " + std::to_string(maxBytes) +
             " bytes it may hold; it is not read");
    }
  }
  return bytes;
}

Result<std::string> ReadOpenFile(const UniqueFd& fd, const fs::path& path, std::size_t maxBytes) {
  return ReadOpen(fd.Get(), path, maxBytes, nullptr);
}

Status Directory::WriteAtomically(std::string_view relative, std::string_view bytes,
                                  std::string_view temporarySuffix) const {
  const auto [parent, leaf] = Parent(relative);
  if (leaf.empty() || leaf == "." || leaf == "..")
    return Error{"not a file name: \"" + std::string(relative) + "\"", ErrorKind::Refused};
  Result<Directory> opened = parent.empty() ? Result<Directory>(Error{}) : OpenFolder(parent, Create::Yes);
  if (!parent.empty() && !opened) return std::move(opened).Failure();
  const Directory& folder = parent.empty() ? *this : *opened;
  const std::string name(leaf);
  const std::string temporary = name + std::string(temporarySuffix);
  const fs::path temporaryPath = folder.path_ / temporary;
  // The temporary name is ours alone: a leftover is cut, a link planted there is removed.
  auto fd = folder.OpenFile(temporary, O_WRONLY | O_CREAT | O_TRUNC);
  if (!fd) return std::move(fd).Failure();
  auto fail = [&](std::string_view what, const fs::path& path) {
    Error error = Describe(what, path);
    *fd = UniqueFd();
    ::unlinkat(folder.Fd(), temporary.c_str(), 0);
    return error;
  };
  if (!WriteFully(fd->Get(), bytes)) return fail("cannot write", temporaryPath);
  if (::fsync(fd->Get()) != 0) return fail("cannot sync", temporaryPath);
  *fd = UniqueFd();
  // The rename would replace a link planted at the file without following it; it is still told.
  (void)folder.RemoveLink(name);
  if (::renameat(folder.Fd(), temporary.c_str(), folder.Fd(), name.c_str()) != 0)
    return fail("cannot rename onto", folder.path_ / name);
  return folder.Sync();
}

Status Directory::Rename(std::string_view from, std::string_view to) const {
  const auto [fromParent, fromLeaf] = Parent(from);
  const auto [toParent, toLeaf] = Parent(to);
  if (fromLeaf.empty() || toLeaf.empty())
    return Error{"cannot rename \"" + std::string(from) + "\" onto \"" + std::string(to) + "\"", ErrorKind::Refused};
  Result<Directory> source = fromParent.empty() ? Result<Directory>(Error{}) : OpenFolder(fromParent);
  if (!fromParent.empty() && !source) return std::move(source).Failure();
  Result<Directory> target = toParent.empty() ? Result<Directory>(Error{}) : OpenFolder(toParent, Create::Yes);
  if (!toParent.empty() && !target) return std::move(target).Failure();
  const Directory& sourceFolder = fromParent.empty() ? *this : *source;
  const Directory& targetFolder = toParent.empty() ? *this : *target;
  const std::string fromName(fromLeaf);
  const std::string toName(toLeaf);
  // Only a regular file is moved into place: a link, a folder or a special file planted at from
  // is removed (never followed) and reported, and the rename fails as for a missing file.
  struct stat status {};
  if (::fstatat(sourceFolder.Fd(), fromName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
    return Describe("cannot rename", path_ / std::string(from));
  if (!S_ISREG(status.st_mode)) {
    const std::string where = sourceFolder.Where(Join(sourceFolder.relative_, fromName));
    if (!RemoveIfLink(sourceFolder.Fd(), fromName, where))
      (void)RemoveMisplaced(sourceFolder.Fd(), fromName, where, Belongs::File);
    return Describe("cannot rename", path_ / std::string(from), ENOENT);
  }
  if (::renameat(sourceFolder.Fd(), fromName.c_str(), targetFolder.Fd(), toName.c_str()) != 0) {
    return Describe("cannot rename " + (path_ / std::string(from)).string() + " onto", path_ / std::string(to));
  }
  return {};
}

Status Directory::Remove(std::string_view relative, bool folder) const {
  const auto [parent, leaf] = Parent(relative);
  if (leaf.empty()) return Error{"not a file name: \"" + std::string(relative) + "\"", ErrorKind::Refused};
  Result<Directory> opened = parent.empty() ? Result<Directory>(Error{}) : OpenFolder(parent);
  if (!parent.empty() && !opened) return {};  // its folder is gone (or was a link, now removed)
  const Directory& in = parent.empty() ? *this : *opened;
  const std::string name(leaf);
  if (::unlinkat(in.Fd(), name.c_str(), folder ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) {
    return Describe("cannot remove", path_ / std::string(relative));
  }
  return {};
}

bool Directory::RemoveLink(std::string_view name) const {
  const std::string entry(name);
  return RemoveIfLink(Fd(), entry, Where(Join(relative_, entry)));
}

bool Directory::RemoveUnlessRegular(std::string_view name) const {
  const std::string entry(name);
  return RemoveMisplaced(Fd(), entry, Where(Join(relative_, entry)), Belongs::File);
}

Status Directory::Sync() const {
  if (::fsync(Fd()) != 0) return Describe("cannot sync the folder", path_);
  return {};
}

Result<std::vector<Directory::Entry>> Directory::List() const {
  const int copy = ::openat(Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return Describe("cannot list", path_);
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    Error error = Describe("cannot list", path_);
    ::close(copy);
    return error;
  }
  std::vector<Entry> entries;
  while (const dirent* item = ::readdir(dir)) {
    const std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    Entry entry{std::string(name)};
    unsigned char type = item->d_type;
    if (type == DT_UNKNOWN) {
      struct stat status {};
      if (::fstatat(Fd(), item->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISLNK(status.st_mode)   ? DT_LNK
               : S_ISDIR(status.st_mode) ? DT_DIR
               : S_ISREG(status.st_mode) ? DT_REG
                                         : DT_FIFO;
      }
    }
    entry.kind = type == DT_REG   ? Entry::Kind::File
                 : type == DT_DIR ? Entry::Kind::Folder
                 : type == DT_LNK ? Entry::Kind::Link
                                  : Entry::Kind::Other;
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  return entries;
}

void ReportSandboxRemoval(std::string line) { Report(std::move(line)); }

std::vector<std::string> TakePlantedLinkReports() {
  Shared& state = State();
  if (!state.reported.load(std::memory_order_acquire)) return {};
  std::lock_guard lock(state.mutex);
  state.reported.store(false, std::memory_order_relaxed);
  return std::exchange(state.reports, {});
}

namespace {

/// path as an absolute path without ".", ".." or doubled slashes; spelled so already, it is taken
/// as it is (the common case, and the cheap one).
std::string Normal(const fs::path& path) {
  const std::string& text = path.native();
  if (!text.empty() && text.front() == '/' && text.find("/.") == std::string::npos &&
      text.find("//") == std::string::npos) {
    return text.size() > 1 && text.back() == '/' ? text.substr(0, text.size() - 1) : text;
  }
  std::error_code ec;
  std::string normal = fs::absolute(path, ec).lexically_normal().native();
  if (ec) return {};
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

}  // namespace

void RegisterSandbox(const fs::path& root) {
  std::string normal = Normal(root);
  if (normal.empty()) return;
  Shared& state = State();
  std::lock_guard lock(state.mutex);
  for (const std::string& known : state.sandboxes) {
    if (known == normal) return;
  }
  state.sandboxes.push_back(std::move(normal));
}

std::optional<std::pair<fs::path, std::string>> SandboxBeneath(const fs::path& path) {
  const std::string normal = Normal(path);
  if (normal.empty()) return std::nullopt;
  Shared& state = State();
  std::lock_guard lock(state.mutex);
  const std::string* best = nullptr;
  for (const std::string& root : state.sandboxes) {
    const bool beneath = normal.size() > root.size() + 1 && normal.compare(0, root.size(), root) == 0 &&
                         (normal[root.size()] == '/' || root == "/");
    if (beneath && (best == nullptr || root.size() > best->size())) best = &root;
  }
  if (best == nullptr) return std::nullopt;
  const std::size_t skip = *best == "/" ? 1 : best->size() + 1;
  return std::make_pair(fs::path(*best), normal.substr(skip));
}

void UseOpenat2(bool use) { g_useOpenat2.store(use, std::memory_order_relaxed); }

bool LastResolutionUsedOpenat2() { return t_lastUsedOpenat2; }

}  // namespace hotlaunch::base::files

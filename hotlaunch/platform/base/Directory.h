#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <hotlaunch/platform/base/Result.h>

namespace hotlaunch::base::files {

/// An open file descriptor, closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int Get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  /// Hands the descriptor over; this one is empty afterwards.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

enum class Create { No, Yes };

/// The most that a whole-file read takes unless its caller names a smaller bound.
inline constexpr std::size_t MAX_READ_BYTES = std::size_t{1} << 30;

/// An open folder of the sandbox, and everything beneath it opened relative to it. A relative
/// path ("files/ab/<name>.part") is resolved beneath the folder without following a symbolic link
/// anywhere on the way: with openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) where the kernel offers
/// it, otherwise one component at a time with O_NOFOLLOW (and O_DIRECTORY for folders). A link met
/// on the way is removed, never followed, and reported (see TakePlantedLinkReports); an absolute
/// path or one with ".." is refused. A file is opened so that it cannot block (O_NONBLOCK,
/// O_NOCTTY) and is always a regular file: a FIFO, socket, device or folder where a file belongs
/// (or anything but a folder where a folder belongs) is damage, removed and reported like a link,
/// and the open then fails as for a missing file (or, with O_CREAT, makes the file). Safe on any
/// thread.
class Directory {
 public:
  /// The anchor: the folder at path as the app was given it (made when missing with Create::Yes).
  /// A sandbox's anchor reports links by their path from it; another folder by their whole path.
  static Result<Directory> Open(const std::filesystem::path& path, Create create = Create::No, bool sandbox = true);

  Directory(Directory&&) = default;
  Directory& operator=(Directory&&) = default;

  /// The folder at relative beneath this one; the folders on the way are made with Create::Yes.
  Result<Directory> OpenFolder(std::string_view relative, Create create = Create::No) const;
  /// The file at relative, opened with flags (O_NOFOLLOW and O_CLOEXEC are added); O_CREAT makes
  /// the file, not the folders on the way. The status of the file opened goes to status when asked
  /// for (the one fstat that found it a regular file; a file that O_CREAT | O_EXCL made needs none
  /// otherwise).
  Result<UniqueFd> OpenFile(std::string_view relative, int flags, mode_t mode = 0644,
                            struct stat* status = nullptr) const;
  /// The whole content of the regular file at relative, refused past maxBytes; in a sandbox such
  /// a file is damaged, and is removed and reported.
  Result<std::string> Read(std::string_view relative, std::size_t maxBytes = MAX_READ_BYTES) const;
  /// Replaces the file at relative so that a reader sees the old or the new bytes, even after a
  /// crash (temporary beside it, fsync, renameat, fsync of its folder). temporarySuffix names the
  /// temporary (".tmp" unless told).
  Status WriteAtomically(std::string_view relative, std::string_view bytes,
                         std::string_view temporarySuffix = ".tmp") const;
  /// renameat of the regular file from onto to, both beneath this folder (the folders on the way
  /// of to are made); anything else at from is removed and reported, and the rename fails as for a
  /// missing file.
  Status Rename(std::string_view from, std::string_view to) const;
  /// unlinkat of the file (or empty folder with folder) at relative; one that is missing is no error.
  Status Remove(std::string_view relative, bool folder = false) const;
  /// Removes the entry name of this folder if it is a symbolic link, and reports it; returns
  /// whether it was one.
  bool RemoveLink(std::string_view name) const;
  /// Removes the entry name of this folder if it is neither a regular file nor a link (a FIFO, a
  /// socket, a device, a folder), and reports it; returns whether it was one.
  bool RemoveUnlessRegular(std::string_view name) const;
  /// fsync of this folder's entries.
  Status Sync() const;

  /// An entry of a folder, as lstat sees it.
  struct Entry {
    std::string name;
    enum class Kind { File, Folder, Link, Other } kind = Kind::Other;
  };
  /// The entries of this folder (not "." and ".."), unsorted.
  Result<std::vector<Entry>> List() const;

  int Fd() const { return fd_.Get(); }
  /// The folder's path, for messages.
  const std::filesystem::path& Path() const { return path_; }

 private:
  Directory(UniqueFd fd, std::filesystem::path path, std::string relative, std::filesystem::path anchor, bool sandbox)
      : fd_(std::move(fd)),
        path_(std::move(path)),
        relative_(std::move(relative)),
        anchor_(std::move(anchor)),
        sandbox_(sandbox) {}
  Result<UniqueFd> Resolve(std::string_view relative, int flags, mode_t mode, bool folder, Create create,
                           struct stat* status) const;
  /// How a report names the entry at fromAnchor.
  std::string Where(std::string_view fromAnchor) const;

  UniqueFd fd_;
  std::filesystem::path path_;
  std::string relative_;  // from the anchor, for the reports of planted links
  std::filesystem::path anchor_;
  bool sandbox_ = true;
};

/// Writes all of bytes to fd, going on after interrupted and short writes; false on an error (errno says which).
[[nodiscard]] bool WriteFully(int fd, std::string_view bytes);

/// The whole content of the regular file open at fd (path names it in errors), refused past maxBytes.
Result<std::string> ReadOpenFile(const UniqueFd& fd, const std::filesystem::path& path,
                                 std::size_t maxBytes = MAX_READ_BYTES);

/// Lines about what was planted in the sandbox and removed (links, special files, folders where
/// a file belongs, files past their size) since the last call, from every thread, oldest first: for the
/// main thread to log (the log's sinks are not for other threads). The frame loop logs them at the
/// start of each frame; a blocking write on the main thread that no frame may follow (at quit)
/// logs them itself. Without reports it takes no lock.
std::vector<std::string> TakePlantedLinkReports();

/// Queues a line about damage found in the sandbox and removed (a file larger than its entry
/// names, say), for the main thread to log with the others (TakePlantedLinkReports). Safe on any
/// thread.
void ReportSandboxRemoval(std::string line);

/// Registers a sandbox folder: the path-based helpers (WriteAtomically, ReadAll, OpenFile,
/// RemovePlantedLink) open any path beneath it relative to a handle on it, as Directory does.
/// Paths outside every registered sandbox are opened as they are, with O_NOFOLLOW on the last
/// component only. Safe on any thread; registering twice is harmless.
void RegisterSandbox(const std::filesystem::path& root);
/// The innermost registered sandbox that holds path (lexically), and path relative to it.
std::optional<std::pair<std::filesystem::path, std::string>> SandboxBeneath(const std::filesystem::path& path);

/// Whether resolution may use openat2 (true by default, where the kernel has it). Off, every path
/// takes the component walk that kernels without openat2 (or a seccomp filter that refuses it) get.
/// For tests.
void UseOpenat2(bool use);
/// Whether the last resolution went through openat2. For tests.
bool LastResolutionUsedOpenat2();

}  // namespace hotlaunch::base::files

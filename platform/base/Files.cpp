/*
 * Reads and writes whole files through POSIX calls and returns failed calls as an Error with the
 * path and the errno text. WriteAtomically works on a temporary neighbour, clears that name with
 * RemovePlantedLink, and finishes with a rename and SyncDirectory. ReadAll copes with a file whose
 * size changes while it is read. Reads and writes interrupted by a signal are retried.
 */
#include <hotlaunch/base/Files.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hotlaunch::base::files {

namespace {
// Reads errno, so it has to run before any close or unlink, which may overwrite it; the error
// paths below build their Error first for this reason.
Error Describe(std::string_view what, const std::filesystem::path& path) {
  return Error{std::string(what) + " " + path.string() + ": " + std::strerror(errno)};
}
}  // namespace

Status SyncDirectory(const std::filesystem::path& folder) {
  // parent_path gives an empty folder for a bare name such as "save.json"; it stands for the
  // current directory.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Describe("cannot open folder", folder);
  Status status;
  if (::fsync(fd) != 0) status = Describe("cannot sync folder", folder);
  ::close(fd);
  return status;
}

std::optional<std::string> RemovePlantedLink(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return std::nullopt;
  char target[512] = {};
  const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
  ::unlink(path.c_str());
  // readlink adds no terminator, so its length bounds the text; a target beyond 511 bytes is cut
  // in the message, and a failed readlink shows as empty.
  return "removed a symbolic link planted at " + path.string() + " (to " +
         std::string(target, length > 0 ? static_cast<std::size_t>(length) : 0) + "); it is not followed";
}

Status WriteAtomically(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  const std::filesystem::path folder = path.parent_path();
  // The error code keeps this from throwing; if the folder is still missing, the open below
  // reports it.
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  const std::filesystem::path temporary = path.string() + ".tmp";
  // The temporary name is ours alone: whatever is there (a leftover, or a link planted to make
  // this write land elsewhere) goes, and the new file is made without following a link.
  (void)RemovePlantedLink(temporary);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return Describe("cannot create", temporary);
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      Error error = Describe("cannot write", temporary);
      ::close(fd);
      ::unlink(temporary.c_str());
      return error;
    }
    // write may take fewer bytes than asked: if it takes 4 of 10, the next round offers 6 from
    // offset 4.
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  // The bytes must be on disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd) != 0) {
    Error error = Describe("cannot sync", temporary);
    ::close(fd);
    ::unlink(temporary.c_str());
    return error;
  }
  ::close(fd);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    Error error = Describe("cannot rename onto", path);
    ::unlink(temporary.c_str());
    return error;
  }
  return SyncDirectory(folder);
}

Result<std::string> ReadAll(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Describe("cannot open", path);
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    Error error = Describe("cannot read", path);
    ::close(fd);
    return error;
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    return Error{"not a regular file: " + path.string()};
  }
  std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t done = 0;
  for (;;) {
    // If fstat said 10 and the file has grown to 15, the buffer fills first, one probe appends 5
    // and the next reads 0 and ends the loop. A reported size of 0 starts with the probe.
    if (done == bytes.size()) {
      // The file may have grown since fstat: keep reading until the end.
      char probe[4096];
      const ssize_t more = ::read(fd, probe, sizeof probe);
      if (more < 0 && errno == EINTR) continue;
      if (more < 0) {
        Error error = Describe("cannot read", path);
        ::close(fd);
        return error;
      }
      if (more == 0) break;
      bytes.append(probe, static_cast<std::size_t>(more));
      done = bytes.size();
      continue;
    }
    const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      Error error = Describe("cannot read", path);
      ::close(fd);
      return error;
    }
    if (got == 0) {
      bytes.resize(done);  // shorter than fstat said
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return bytes;
}

}  // namespace base::files

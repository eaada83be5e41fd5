/*
 * Writes and reads whole files through POSIX calls and streams, returning errors as text instead
 * of throwing them itself. WriteAtomically builds on the two other helpers: it clears its
 * temporary name with RemovePlantedLink and ends with SyncDirectory.
 */
#include "platform/engine/FileUtil.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace engine::files {

namespace {
// Reads errno, so it must be called directly after the failing call; a close or unlink in between
// could overwrite the cause.
std::string Describe(std::string_view what, const std::filesystem::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}
}  // namespace

std::optional<std::string> SyncDirectory(const std::filesystem::path& folder) {
  // A bare file name has an empty parent path, which stands for the current folder.
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Describe("cannot open folder", folder);
  int result = ::fsync(fd);
  std::optional<std::string> error;
  if (result != 0) error = Describe("cannot sync folder", folder);
  ::close(fd);
  return error;
}

std::optional<std::string> RemovePlantedLink(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return std::nullopt;
  // readlink adds no terminator, so the text is built from the returned length. Targets beyond 511
  // bytes are cut in the message.
  char target[512] = {};
  const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
  ::unlink(path.c_str());
  return "removed a symbolic link planted at " + path.string() + " (to " +
         std::string(target, length > 0 ? static_cast<std::size_t>(length) : 0) + "); it is not followed";
}

std::optional<std::string> WriteAtomically(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  const std::filesystem::path folder = path.parent_path();
  // The error code is not examined: if the folder could not be made, the open below fails and
  // reports it.
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  const std::filesystem::path temporary = path.string() + ".tmp";
  // The temporary name is ours alone: whatever is there (a leftover, or a link planted to make
  // this write land elsewhere) goes, and the new file is made without following a link.
  RemovePlantedLink(temporary);
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return Describe("cannot create", temporary);
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // A write may take fewer bytes than asked: if 4 of 10 go out, the loop continues with the
    // remaining 6.
    ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      auto error = Describe("cannot write", temporary);
      ::close(fd);
      ::unlink(temporary.c_str());
      return error;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on
  // incomplete content.
  if (::fsync(fd) != 0) {
    auto error = Describe("cannot sync", temporary);
    ::close(fd);
    ::unlink(temporary.c_str());
    return error;
  }
  ::close(fd);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    auto error = Describe("cannot rename onto", path);
    ::unlink(temporary.c_str());
    return error;
  }
  // An error from here means the new file is already in place but its folder entry may not be on
  // disk yet.
  return SyncDirectory(folder);
}

std::optional<std::string> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  // Checks the input stream alone: an empty file sets the fail bit on the buffer, yet is returned
  // as an empty string.
  if (in.bad()) return std::nullopt;
  return std::move(buffer).str();
}

}  // namespace engine::files

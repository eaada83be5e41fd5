/*
 * Reads a regular file into a string sized from fstat, then probes past that size until read
 * reports the end. The size is thus only a first guess, and a file that grows or shrinks meanwhile
 * still yields the bytes actually read.
 */
#include "platform/package/FileRead.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace package {

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t done = 0;
  for (;;) {
    // An empty file comes here at once. Appending keeps done equal to the size, so once the guess
    // is used up every later read is a probe.
    if (done == bytes.size()) {
      // The file may have grown since fstat: keep reading until the end.
      char probe[4096];
      const ssize_t more = ::read(fd, probe, sizeof probe);
      if (more < 0 && errno == EINTR) continue;
      if (more < 0) {
        ::close(fd);
        return std::nullopt;
      }
      if (more == 0) break;
      bytes.append(probe, static_cast<std::size_t>(more));
      done = bytes.size();
      continue;
    }
    const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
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

}  // namespace package

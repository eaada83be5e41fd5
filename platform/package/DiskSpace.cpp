/*
 * Works out how many more bytes a set of files needs under a root folder and how many its volume
 * has free, and formats byte counts as text.
 */
#include <hotlaunch/package/DiskSpace.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <hotlaunch/base/Files.h>
#include <hotlaunch/package/CacheStore.h>
#include <hotlaunch/package/detail/DownloaderParts.h>

namespace hotlaunch::package {

SpaceNeed MeasureSpaceBlocking(const std::filesystem::path& root,
                               const std::vector<std::pair<std::string, std::int64_t>>& files) {
  SpaceNeed need;
  detail::AnchoredOpener opener;
  for (const auto& [name, size] : files) {
    std::int64_t held = 0;
    const std::string part = CacheStore::FilePathIn(root, name).string() + ".part";
    // Opened without following a link: one planted there holds nothing of ours.
    struct stat status {};
    const base::files::UniqueFd fd(opener.Open(part, O_RDONLY));
    // A partial file counts only when it is a regular file no longer than the finished one: 40
    // bytes of 100 leave 60 needed, while a 120-byte part leaves the full 100.
    if (fd.Get() >= 0 && ::fstat(fd.Get(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= size) {
      held = status.st_size;
    }
    need.needed += size - held;
  }
  struct statvfs volume {};
  if (::statvfs(root.c_str(), &volume) != 0) {
    need.error = "cannot read the free space of " + root.string() + ": " + std::strerror(errno);
    return need;
  }
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize.
  need.available = static_cast<std::int64_t>(volume.f_bavail) * static_cast<std::int64_t>(volume.f_frsize);
  return need;
}

std::string FormatBytes(std::int64_t bytes) {
  char text[32];
  // Decimal megabytes: 1500000 gives "1.50 MB".
  std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

}  // namespace hotlaunch::package

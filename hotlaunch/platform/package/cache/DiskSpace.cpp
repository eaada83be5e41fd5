#include <hotlaunch/platform/package/cache/DiskSpace.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>

namespace hotlaunch::package {

SpaceNeed MeasureSpaceBlocking(const std::filesystem::path& root,
                               const std::vector<std::pair<std::string, std::int64_t>>& files) {
  SpaceNeed need;
  auto cache = CacheStore::OpenRootBlocking(root);
  if (cache) need.cache = std::make_shared<const base::files::Directory>(std::move(*cache));
  // The bytes partial files already hold, looked up a shard at a time: a shard that is not there
  // (every shard of a first download) costs one call for all its files, a shard that is there one
  // fstatat a file, without a link followed or a file opened (a link or a FIFO holds nothing of ours).
  std::map<std::string_view, std::vector<std::size_t>> byShard;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& name = files[i].first;
    byShard[name.size() >= 2 ? std::string_view(name).substr(0, 2) : std::string_view("__")].push_back(i);
    need.needed += files[i].second;
  }
  if (need.cache) {
    for (const auto& [shard, members] : byShard) {
      auto folder = need.cache->OpenFolder("files/" + std::string(shard));
      if (!folder) continue;
      for (std::size_t i : members) {
        const auto& [name, size] = files[i];
        const std::string part = name + ".part";
        struct stat status {};
        if (::fstatat(folder->Fd(), part.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode) &&
            status.st_size <= size) {
          need.needed -= status.st_size;
        }
      }
    }
  }
  struct statvfs volume {};
  if (::statvfs(root.c_str(), &volume) != 0) {
    need.error = "cannot read the free space of " + root.string() + ": " + std::strerror(errno);
    return need;
  }
  need.available = static_cast<std::int64_t>(volume.f_bavail) * static_cast<std::int64_t>(volume.f_frsize);
  return need;
}

std::string FormatBytes(std::int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

}  // namespace hotlaunch::package

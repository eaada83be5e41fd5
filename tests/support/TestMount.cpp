/*
 * Makes mounts for tests through the Linux mount call and remembers in where_ what has to be
 * undone. The factories set where_ once a mount exists and error_ when a step fails, so a mount
 * that was only half set up is still undone by the destructor. Unmount clears where_, so calling
 * it again does nothing.
 */
#include "tests/support/TestMount.h"

#include <sys/mount.h>
#include <cerrno>
#include <cstring>

namespace hotlaunch::testing_support {

TestMount TestMount::Tmpfs(const std::filesystem::path& where, const std::string& size) {
  TestMount mount;
  std::error_code ec;
  std::filesystem::create_directories(where, ec);
  const std::string options = "size=" + size;
  if (::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    mount.error_ = "cannot mount a tmpfs on " + where.string() + ": " + std::strerror(errno);
  } else {
    mount.where_ = where;
  }
  return mount;
}

TestMount TestMount::ReadOnly(const std::filesystem::path& folder) {
  TestMount mount;
  if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    mount.error_ = "cannot bind " + folder.string() + ": " + std::strerror(errno);
    return mount;
  }
  mount.where_ = folder;
  // Linux ignores MS_RDONLY while creating a bind mount, so read-only takes this second call.
  if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    mount.error_ = "cannot make " + folder.string() + " read-only: " + std::strerror(errno);
  }
  return mount;
}

bool TestMount::Resize(const std::string& size) {
  const std::string options = "size=" + size;
  return ::mount("tmpfs", where_.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
}

void TestMount::Unmount() {
  if (where_.empty()) return;
  ::umount2(where_.c_str(), MNT_DETACH);
  where_.clear();
}

TestMount::~TestMount() { Unmount(); }

}  // namespace hotlaunch::testing_support

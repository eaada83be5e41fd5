#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace hotlaunch::package {

/// The one-writer lock of a sandbox's package caches: an flock(2) on
/// <PersistentData>/hotlaunch/cache.lock, held for the life of the object. The kernel releases it
/// when its holder ends in any way (also SIGKILL), so a lock never outlives a dead holder. The
/// holder writes its process id into the file so that a waiting process can name it.
class CacheLock {
 public:
  CacheLock(const CacheLock&) = delete;
  CacheLock& operator=(const CacheLock&) = delete;
  ~CacheLock();

  /// The lock file of a sandbox (the persistent data folder).
  static std::filesystem::path PathIn(const std::filesystem::path& sandbox);

  /// Takes the lock of the sandbox. When another process holds it: with wait, onWaiting gets a
  /// line that says so and the call blocks until the lock is free; without wait, the call returns
  /// that line as the error at once. Other failures (a folder that cannot be made, a read-only
  /// sandbox) are errors too.
  struct Failure {
    std::string error;
    bool busy = false;  // another process holds the lock (only without wait)
  };
  static std::variant<std::unique_ptr<CacheLock>, Failure> Acquire(
      const std::filesystem::path& sandbox, bool wait,
      const std::function<void(const std::string&)>& onWaiting = nullptr);

  const std::filesystem::path& Path() const { return path_; }

 private:
  CacheLock(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace hotlaunch::package

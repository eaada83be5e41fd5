#pragma once

#include <string>
#include <string_view>

#include <hotlaunch/platform/base/Result.h>

namespace hotlaunch::hotload {

/// An anonymous file in memory (memfd) that holds given bytes and is sealed against any later
/// write, growth, shrinking or change of its seals. It has no name in any file system.
class SealedMemoryFile {
 public:
  /// Creates the file, writes bytes and seals it; or says which step failed. name shows in
  /// /proc/<pid>/maps as "/memfd:<name>"; characters other than letters, digits, '.', '-', '_'
  /// and ':' become '_'.
  [[nodiscard]] static base::Result<SealedMemoryFile> Create(std::string_view name, std::string_view bytes);

  SealedMemoryFile(SealedMemoryFile&& other) noexcept;
  SealedMemoryFile& operator=(SealedMemoryFile&& other) noexcept;
  SealedMemoryFile(const SealedMemoryFile&) = delete;
  SealedMemoryFile& operator=(const SealedMemoryFile&) = delete;
  /// Closes the descriptor unless it was released.
  ~SealedMemoryFile();

  int Descriptor() const { return fd_; }
  /// A path that opens this file: "/proc/self/fd/<n>".
  std::string ProcPath() const;
  /// The name the file was created with (after the character replacement).
  const std::string& Name() const { return name_; }
  /// Hands the descriptor to the caller, who closes it (or keeps it for good).
  int Release();

 private:
  SealedMemoryFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  int fd_ = -1;
  std::string name_;
};

}  // namespace hotlaunch::hotload

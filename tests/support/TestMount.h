#pragma once

#include <filesystem>
#include <string>

namespace hotlaunch::testing_support {

/// A mount made by a test (tests run as root): a small tmpfs, or a read-only bind of a folder onto
/// itself. Unmounted on destruction. Ok() is false with Error() set where this machine does not
/// permit mounting; the caller then skips with that message.
class TestMount {
 public:
  static TestMount Tmpfs(const std::filesystem::path& where, const std::string& size);
  static TestMount ReadOnly(const std::filesystem::path& folder);
  TestMount(TestMount&& other) noexcept : where_(std::move(other.where_)), error_(std::move(other.error_)) {
    other.where_.clear();
  }
  TestMount& operator=(TestMount&&) = delete;
  ~TestMount();

  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  /// Changes the size of a tmpfs in place (its files stay).
  bool Resize(const std::string& size);
  /// Unmounts now.
  void Unmount();

 private:
  TestMount() = default;
  std::filesystem::path where_;
  std::string error_;
};

}  // namespace hotlaunch::testing_support

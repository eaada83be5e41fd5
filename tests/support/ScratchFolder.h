#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hotlaunch::testing_support {

/// A fresh folder under the system's temporary folder, removed with everything in it on destruction.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  /// Writes a file below the folder (its parent folders are made); returns its path.
  std::filesystem::path Write(std::string_view name, std::string_view bytes) const;
  /// The bytes of a file, or none when it cannot be read.
  static std::optional<std::string> Read(const std::filesystem::path& file);

 private:
  std::filesystem::path path_;
};

}  // namespace hotlaunch::testing_support

#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace package {

/// The whole content of a file, read with one allocation of its size; nothing when it cannot be
/// opened or read. Blocking: for workers and tools.
[[nodiscard]] std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);

}  // namespace package

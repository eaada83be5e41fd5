#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <hotlaunch/base/Result.h>

namespace hotlaunch::base::files {

/// Replaces a file so that a reader sees either the old or the new bytes, never a mix, even after
/// a crash: write a temporary file beside it, flush it to disk, rename it over, flush the folder.
[[nodiscard]] Status WriteAtomically(const std::filesystem::path& path, std::string_view bytes);

/// The whole content of a regular file, read with one allocation of its size.
[[nodiscard]] Result<std::string> ReadAll(const std::filesystem::path& path);

/// Removes a symbolic link planted where the sandbox keeps a file or folder of its own (the link
/// itself, never what it points to). Returns a line for the log when there was one; a path that
/// is no link, or does not exist, is left alone. Safe on any thread (it logs nothing itself).
std::optional<std::string> RemovePlantedLink(const std::filesystem::path& path);

/// Flushes a folder's entries (after a rename into it).
[[nodiscard]] Status SyncDirectory(const std::filesystem::path& folder);

}  // namespace hotlaunch::base::files

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace engine::files {

/// Replaces a file so that a reader sees either the old or the new bytes, never a mix, even after
/// a crash: write a temporary file beside it, flush it to disk, rename it over, flush the folder.
/// Returns an error text, or nothing on success.
[[nodiscard]] std::optional<std::string> WriteAtomically(const std::filesystem::path& path, std::string_view bytes);

/// The whole file, or nothing when it cannot be read.
[[nodiscard]] std::optional<std::string> ReadAll(const std::filesystem::path& path);

/// Removes a symbolic link planted where the sandbox keeps a file or folder of its own (the link
/// itself, never what it points to). Returns a line for the log when there was one; a path that
/// is no link, or does not exist, is left alone. Safe on any thread (it logs nothing itself).
std::optional<std::string> RemovePlantedLink(const std::filesystem::path& path);

/// Flushes a folder's entries (after a rename into it). Returns an error text, or nothing.
[[nodiscard]] std::optional<std::string> SyncDirectory(const std::filesystem::path& folder);

}  // namespace engine::files

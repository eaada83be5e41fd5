#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <hotlaunch/platform/base/Directory.h>
#include <hotlaunch/platform/base/Result.h>

namespace hotlaunch::base::files {

// Each of these resolves a path beneath a registered sandbox (RegisterSandbox) relative to a
// handle on the sandbox folder, following no symbolic link on the way (see Directory). Any other
// path (a project folder, a tool's output) is opened as it is: its links are its owner's.

/// Replaces a file so that a reader sees either the old or the new bytes, never a mix, even after
/// a crash: write a temporary file beside it, flush it to disk, rename it over, flush the folder.
[[nodiscard]] Status WriteAtomically(const std::filesystem::path& path, std::string_view bytes);

/// The whole content of a regular file, read with one allocation of its size; a file larger than
/// maxBytes is refused (and, beneath a sandbox, removed as damaged).
[[nodiscard]] Result<std::string> ReadAll(const std::filesystem::path& path, std::size_t maxBytes = MAX_READ_BYTES);

/// The file at path opened with flags (O_CLOEXEC added, and O_NOFOLLOW beneath a sandbox; O_CREAT
/// makes the file, not its folders).
[[nodiscard]] Result<UniqueFd> OpenFile(const std::filesystem::path& path, int flags, mode_t mode = 0644);

/// As OpenFile, for code that keeps a raw descriptor: the descriptor, or -1 with errno set.
[[nodiscard]] int OpenDescriptor(const std::filesystem::path& path, int flags, mode_t mode = 0644);

/// Removes a symbolic link planted where the sandbox keeps a file or folder of its own (the link
/// itself, never what it points to), and links at the folders on the way to it. Returns whether
/// there was one at path; the line for the log waits in TakePlantedLinkReports. A path that is no
/// link, or does not exist, is left alone. Safe on any thread.
[[nodiscard]] Result<bool> RemovePlantedLink(const std::filesystem::path& path);

/// Flushes a folder's entries (after a rename into it).
[[nodiscard]] Status SyncDirectory(const std::filesystem::path& folder);

}  // namespace hotlaunch::base::files

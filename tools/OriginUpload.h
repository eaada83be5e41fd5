#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace hotlaunch::tools {

/// One file publish puts on the origin, in the order of its plan: a content form copied from the
/// pack output, or a small file (manifest, signature, version record, version file) put whole.
struct OriginUpload {
  std::string name;
  std::filesystem::path source;
  std::int64_t size = 0;
  /// A plain content file's SHA-256 (hex), checked while it is copied.
  std::optional<std::string> sha256Hex;
  /// A small file's bytes.
  std::optional<std::string> bytes;
};

/// What publish did to the origin, for its summary.
struct UploadCounts {
  std::size_t copied = 0;
  std::size_t skipped = 0;
  std::int64_t copiedBytes = 0;
  std::size_t removed = 0;
};

/// Whether the origin's file at path is the upload already: a regular file of its size and, for a
/// plain file, its SHA-256, otherwise the same bytes as its source.
bool OriginHolds(const std::filesystem::path& path, const OriginUpload& upload);

/// Puts the upload onto the origin under its name, synced: a content form copied to a temporary
/// name and renamed, checked against its SHA-256 when it has one (a damaged pack output is never
/// published), or a small file unless the origin holds its bytes already. Why not, on failure.
std::optional<std::string> PutUpload(const std::filesystem::path& origin, const OriginUpload& upload,
                                     UploadCounts& counts);

}  // namespace hotlaunch::tools

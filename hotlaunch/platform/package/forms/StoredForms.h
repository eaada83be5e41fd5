#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <hotlaunch/platform/base/Result.h>

namespace hotlaunch::package {

/// The default zstd level of `hotlaunch pack` for a file's compressed stored form: what a new
/// player fetches, of every file, so packing stays quick.
inline constexpr int DEFAULT_PACK_LEVEL = 9;
/// The default zstd level of deltas: an update's bytes are nearly all deltas, fetched by every
/// player who updates, and a delta is small work at any level, so they get the strong level
/// (about a third fewer bytes on the wire than level 9).
inline constexpr int DEFAULT_DELTA_LEVEL = 19;

/// A file's bytes, read through a read-only memory map; empty for an empty file.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&&) = delete;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  /// The map of a file; a failure names the file and the step that failed.
  [[nodiscard]] static base::Result<MappedFile> Open(const std::filesystem::path& path);
  std::string_view Bytes() const { return {data_, size_}; }
  /// Hands the map's pages back to the page cache; the bytes stay readable (read again from it).
  void Forget() const;

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

/// One zstd frame of the bytes at `level`, with a checksum and the decoded size in its header.
/// Large inputs are compressed by several threads; the result depends only on the bytes and the
/// level, so packing the same file twice gives the same frame.
[[nodiscard]] base::Result<std::string> CompressBytes(std::string_view bytes, int level);

/// A zstd frame that rebuilds `target` from `base` used as its dictionary (what
/// `zstd --patch-from` makes): a window that covers both, and long-distance matching where the
/// level's own search would not reach across the files.
[[nodiscard]] base::Result<std::string> CompressDelta(std::string_view base, std::string_view target, int level);

/// CompressBytes of a file, streamed: the file is read and the frame written a slice at a time,
/// so that memory stays bounded whatever the file's size. Writes the frame to target (created or
/// cut); its size.
[[nodiscard]] base::Result<std::int64_t> CompressFileTo(const std::filesystem::path& source,
                                                        const std::filesystem::path& target, int level);

/// CompressDelta of two files, streamed into target: both are read through maps whose pages are
/// handed back to the page cache as the encoder moves on, and the frame is written a slice at a
/// time. Its size.
[[nodiscard]] base::Result<std::int64_t> CompressDeltaTo(const std::filesystem::path& base,
                                                         const std::filesystem::path& source,
                                                         const std::filesystem::path& target, int level);

}  // namespace hotlaunch::package

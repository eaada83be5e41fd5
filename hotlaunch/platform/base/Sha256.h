#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <hotlaunch/platform/base/Hex.h>

namespace hotlaunch::base {

/// A SHA-256 digest.
using Sha256Digest = std::array<std::uint8_t, 32>;

/// Lower-case hex of a digest.
inline std::string ToHex(const Sha256Digest& digest) { return ToHex(digest.data(), digest.size()); }

/// An incremental SHA-256 (OpenSSL). Transfers hash bodies with it as they arrive.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view bytes);
  void Update(const void* data, std::size_t size) { Update(std::string_view(static_cast<const char*>(data), size)); }
  /// The digest of everything fed since the last Reset; starts over afterwards.
  Sha256Digest Finish();
  /// Finish, as lower-case hex.
  std::string FinishHex();
  void Reset();

  static Sha256Digest Of(std::string_view bytes);
  static std::string HexOf(std::string_view bytes);

 private:
  void* context_;  // EVP_MD_CTX, kept opaque so that callers need no OpenSSL headers
};

/// Size and digest of a file.
struct FileDigest {
  std::uint64_t size = 0;
  Sha256Digest sha256{};
  friend bool operator==(const FileDigest&, const FileDigest&) = default;
};

/// Size and digest of a file, read in large blocks; none when it cannot be read, when it holds
/// more than maxBytes (nothing past them is read), or when stop becomes true meanwhile.
/// Blocking: call it on a worker thread.
[[nodiscard]] std::optional<FileDigest> HashFile(const std::filesystem::path& path,
                                                 const std::atomic<bool>* stop = nullptr,
                                                 std::uint64_t maxBytes = UINT64_MAX);

}  // namespace hotlaunch::base

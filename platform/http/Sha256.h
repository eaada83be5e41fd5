#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace http {

/// An incremental SHA-256 (OpenSSL). Used by file transfers to hash bodies as they arrive, and by
/// callers that need to hash a file already on disk.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view bytes);
  /// Lower-case hex of the digest of everything fed since the last Reset; resets afterwards.
  std::string FinishHex();
  void Reset();

  /// The hex digest of a whole text.
  static std::string OfBytes(std::string_view bytes);
  /// The hex digest of a file's first `length` bytes (all when none), or none when it cannot be
  /// read or is shorter than `length`.
  static std::optional<std::string> OfFile(const std::filesystem::path& file, std::optional<std::uint64_t> length = std::nullopt);

 private:
  void* context_;  // EVP_MD_CTX, kept opaque so that callers need no OpenSSL headers
};

}  // namespace http

#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace package {

/// A SHA-256 digest.
using Sha256Digest = std::array<std::uint8_t, 32>;

/// Lower-case hex of bytes.
std::string ToHex(const std::uint8_t* bytes, std::size_t size);
std::string ToHex(const Sha256Digest& digest);
/// Bytes from exactly 2*N lower- or upper-case hex digits; nothing for anything else.
[[nodiscard]] std::optional<std::string> FromHex(std::string_view hex);
/// A digest from exactly 64 lower-case hex digits; nothing for anything else.
[[nodiscard]] std::optional<Sha256Digest> ParseSha256Hex(std::string_view hex);

/// Incremental SHA-256 (OpenSSL EVP).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, std::size_t size);
  Sha256Digest Finish();

  static Sha256Digest Of(std::string_view bytes);

 private:
  void* context_;
};

/// Size and digest of a file, read in large blocks; nothing when it cannot be read or when stop
/// becomes true meanwhile. Blocking: call it on a worker thread.
struct FileDigest {
  std::uint64_t size = 0;
  Sha256Digest sha256{};
};
[[nodiscard]] std::optional<FileDigest> HashFile(const std::filesystem::path& path,
                                                 const std::atomic<bool>* stop = nullptr);

/// Ed25519 keys and signatures. The secret key never leaves this type's functions in clear except
/// into the key file the publisher asked for.
class Ed25519 {
 public:
  static constexpr std::size_t PUBLIC_KEY_SIZE = 32;
  static constexpr std::size_t SIGNATURE_SIZE = 64;

  struct KeyPair {
    std::string secretKeyPem;  // PKCS#8 PEM, as OpenSSL writes it
    std::string publicKeyHex;  // 64 hex digits
  };

  /// A new key pair from the system's random source; nothing when OpenSSL fails.
  [[nodiscard]] static std::optional<KeyPair> Generate();

  /// Signs message with the secret key in PKCS#8 PEM form. Nothing when the key is not an
  /// Ed25519 secret key.
  [[nodiscard]] static std::optional<std::string> Sign(std::string_view secretKeyPem, std::string_view message);
  /// The public key (hex) of a secret key in PEM form.
  [[nodiscard]] static std::optional<std::string> PublicKeyOf(std::string_view secretKeyPem);

  /// Whether signature (64 raw bytes) is a valid signature of message under the public key (32 raw bytes).
  [[nodiscard]] static bool Verify(std::string_view publicKey, std::string_view message, std::string_view signature);

  /// Verifies a detached signature file's text (128 hex digits, surrounding white space allowed)
  /// with a public key in hex.
  [[nodiscard]] static bool VerifyDetached(std::string_view publicKeyHex, std::string_view message,
                                           std::string_view signatureText);
};

/// Text of a detached signature file for raw signature bytes: hex and a line break.
std::string DetachedSignatureText(std::string_view signature);

/// Strips white space at both ends.
std::string_view Trim(std::string_view text);

}  // namespace package

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Result.h>

namespace hotlaunch::hotload {

inline constexpr std::size_t ED25519_PUBLIC_KEY_SIZE = base::Ed25519::PUBLIC_KEY_SIZE;
inline constexpr std::size_t ED25519_SIGNATURE_SIZE = base::Ed25519::SIGNATURE_SIZE;

/// The outcome of checking bytes against the publisher's signature; only Valid lets them be loaded.
enum class SignatureStatus {
  Valid,
  /// No signature travelled with the bytes.
  MissingSignature,
  /// The signature is neither 64 raw bytes nor 128 hexadecimal digits.
  MalformedSignature,
  /// The build carries no publisher key.
  MissingKey,
  /// The publisher key is not 64 hexadecimal digits.
  MalformedKey,
  /// The signature was not made over these bytes with the publisher's key.
  Mismatch,
};

/// The status as a word for logs ("Valid", "MissingSignature", ...).
std::string_view StatusName(SignatureStatus status);
/// The status as a short sentence fragment for an error line.
std::string_view Describe(SignatureStatus status);

/// The raw 32-byte Ed25519 key from its 64-digit hexadecimal form, as the build configuration
/// carries it; a failure (Describe(MalformedKey)) when the text is anything else.
[[nodiscard]] base::Result<std::string> DecodePublicKey(std::string_view hex);

/// The raw 64-byte signature from a signature asset: either the raw bytes or 128 hexadecimal digits,
/// optionally followed by a line break; a failure (Describe(MalformedSignature)) when the asset is
/// anything else.
[[nodiscard]] base::Result<std::string> DecodeSignature(std::string_view asset);

/// Checks an Ed25519 signature (raw 64 bytes) over message with a raw 32-byte public key. Gives
/// Valid, MalformedSignature, MalformedKey or Mismatch.
[[nodiscard]] SignatureStatus VerifyEd25519(std::string_view message, std::string_view signature,
                                            std::string_view publicKey);

}  // namespace hotlaunch::hotload

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <hotlaunch/platform/base/Result.h>

namespace hotlaunch::package {

/// A publisher's statement that one of its keys is replaced by another: signed by the old key, it
/// lets a client that trusts the old key trust the new one instead, and from then on refuse what
/// the old key signs. Published beside the releases in "<package>.keys", where statements are
/// written one after another (a chain of rotations: K1 to K2, then K2 to K3).
///
/// The text form, one field a line, every line ending in '\n':
///   hotlaunch-key-rotation 1
///   old <64 hex digits: the public key replaced>
///   new <64 hex digits: the public key that replaces it>
///   issued <seconds since 1970-01-01 UTC>
///   signature <128 hex digits: Ed25519 under the old key over every byte before this line>
struct KeyRotation {
  std::string oldKey;
  std::string newKey;
  std::int64_t issued = 0;
  /// The whole statement as it was read or signed; two statements are the same when these are.
  std::string text;

  /// Signs a statement with the old key's secret (PEM) naming the new public key (hex). A failure
  /// when the secret is no Ed25519 key, the new key is not 64 hex digits, or both are one key.
  [[nodiscard]] static base::Result<KeyRotation> Sign(std::string_view oldSecretKeyPem,
                                                      std::string_view newPublicKeyHex, std::int64_t issued);

  /// Parses one statement and verifies it under the old key it names: a statement that does not
  /// verify is refused with one error text. Whether the old key is one a client trusts is
  /// PublisherKeySet's question.
  [[nodiscard]] static base::Result<KeyRotation> Parse(std::string_view text);

  /// Every statement of a "<package>.keys" file, in order; the first fault refuses the file.
  [[nodiscard]] static base::Result<std::vector<KeyRotation>> ParseChain(std::string_view text);
};

/// Largest "<package>.keys" file a client reads, and most statements in it.
inline constexpr std::size_t MAX_KEY_CHAIN_BYTES = 64 * 1024;
inline constexpr std::size_t MAX_KEY_ROTATIONS = 64;

/// "<package>.keys": the chain of rotation statements beside a package's version file.
std::string KeyRotationsFileName(std::string_view packageName);

/// A public key as 64 lower-case hex digits; a failure for anything that is not an Ed25519 public
/// key in hex (surrounding white space is trimmed).
[[nodiscard]] base::Result<std::string> NormalizePublicKey(std::string_view hex);

/// The key's first 8 hex digits, for messages: enough to tell keys apart, and all a log needs.
std::string KeyTag(std::string_view publicKeyHex);

}  // namespace hotlaunch::package

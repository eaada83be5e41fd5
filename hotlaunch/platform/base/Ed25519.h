#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <hotlaunch/platform/base/Result.h>

namespace hotlaunch::base {

/// Ed25519 keys and signatures (OpenSSL). Every failure leaves this thread's OpenSSL error queue
/// empty, so other users of OpenSSL never see our entries. The secret key never leaves these
/// functions in clear except into the text handed back to the publisher's tool.
class Ed25519 {
 public:
  static constexpr std::size_t PUBLIC_KEY_SIZE = 32;
  static constexpr std::size_t SIGNATURE_SIZE = 64;

  struct KeyPair {
    std::string secretKeyPem;  // PKCS#8 PEM, as OpenSSL writes it
    std::string publicKeyHex;  // 64 hex digits
  };

  /// A new key pair from the system's random source; a failure when OpenSSL fails.
  [[nodiscard]] static Result<KeyPair> Generate();

  /// Signs message with the secret key in PKCS#8 PEM form: 64 raw bytes. A failure when the key is
  /// not an Ed25519 secret key.
  [[nodiscard]] static Result<std::string> Sign(std::string_view secretKeyPem, std::string_view message);
  /// The public key (hex) of a secret key in PEM form; a failure when it is not an Ed25519 secret key.
  [[nodiscard]] static Result<std::string> PublicKeyOf(std::string_view secretKeyPem);

  /// Whether signature (64 raw bytes) is a valid signature of message under the public key
  /// (32 raw bytes). Anything of another size is not.
  [[nodiscard]] static bool Verify(std::string_view publicKey, std::string_view message, std::string_view signature);
};

}  // namespace hotlaunch::base

/*
 * Turns hexadecimal text into raw Ed25519 keys and signatures, and checks a signature over a
 * message with OpenSSL. DecodePublicKey and DecodeSignature test the length and leave the digits
 * to DecodeHex; VerifyEd25519 takes raw bytes, not text, and tests both sizes again. Its
 * SignatureStatus can be turned into text by StatusName and Describe. No state is kept between
 * calls.
 */
#include "platform/hotload/Signature.h"

#include <memory>

#include <openssl/err.h>
#include <openssl/evp.h>

namespace hotload {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

const unsigned char* Unsigned(std::string_view bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

}  // namespace

std::string_view StatusName(SignatureStatus status) {
  switch (status) {
    case SignatureStatus::Valid: return "Valid";
    case SignatureStatus::MissingSignature: return "MissingSignature";
    case SignatureStatus::MalformedSignature: return "MalformedSignature";
    case SignatureStatus::MissingKey: return "MissingKey";
    case SignatureStatus::MalformedKey: return "MalformedKey";
    case SignatureStatus::Mismatch: return "Mismatch";
  }
  // Reached only by a value outside the listed enumerators. Without a default label, compilers can
  // warn when a new one is left out.
  return "Unknown";
}

std::string_view Describe(SignatureStatus status) {
  switch (status) {
    case SignatureStatus::Valid: return "the signature is valid";
    case SignatureStatus::MissingSignature: return "the signature is missing";
    case SignatureStatus::MalformedSignature: return "the signature is malformed";
    case SignatureStatus::MissingKey: return "the build carries no publisher key";
    case SignatureStatus::MalformedKey: return "the publisher key is not 64 hexadecimal digits";
    case SignatureStatus::Mismatch: return "the signature does not match the bytes and the publisher key";
  }
  return "the signature check failed";
}

// Takes two digits per byte, high one first: "4f" gives 4 * 16 + 15 = 79. An odd length or any
// other character gives nullopt, while empty input gives an empty string, so callers that need a
// size must check it.
std::optional<std::string> DecodeHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]);
    const int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

std::string EncodeHex(std::string_view bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  // Unsigned, because a negative char shifted right would index before DIGITS. Byte 0xe3 gives 14
  // and 3, hence "e3".
  for (unsigned char byte : bytes) {
    hex.push_back(DIGITS[byte >> 4]);
    hex.push_back(DIGITS[byte & 0x0f]);
  }
  return hex;
}

std::optional<std::string> DecodePublicKey(std::string_view hex) {
  if (hex.size() != ED25519_PUBLIC_KEY_SIZE * 2) return std::nullopt;
  return DecodeHex(hex);
}

std::optional<std::string> DecodeSignature(std::string_view asset) {
  // The raw form is recognised by size alone and must be tested before line endings are cut, since
  // its last byte may happen to equal '\n'.
  if (asset.size() == ED25519_SIGNATURE_SIZE) return std::string(asset);
  // The text form: one line of hexadecimal digits.
  if (asset.ends_with("\r\n")) {
    asset.remove_suffix(2);
  } else if (asset.ends_with('\n')) {
    asset.remove_suffix(1);
  }
  if (asset.size() != ED25519_SIGNATURE_SIZE * 2) return std::nullopt;
  return DecodeHex(asset);
}

SignatureStatus VerifyEd25519(std::string_view message, std::string_view signature, std::string_view publicKey) {
  if (publicKey.size() != ED25519_PUBLIC_KEY_SIZE) return SignatureStatus::MalformedKey;
  if (signature.size() != ED25519_SIGNATURE_SIZE) return SignatureStatus::MalformedSignature;
  std::unique_ptr<EVP_PKEY, KeyDeleter> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, Unsigned(publicKey), publicKey.size()));
  if (!key) {
    ERR_clear_error();
    return SignatureStatus::MalformedKey;
  }
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
  // A setup failure is reported as Mismatch too, so nothing but a completed check can give Valid.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    ERR_clear_error();
    return SignatureStatus::Mismatch;
  }
  // Ed25519 signs the whole message in one pass; there is no separate digest.
  const int verified = EVP_DigestVerify(context.get(), Unsigned(signature), signature.size(), Unsigned(message),
                                        message.size());
  // OpenSSL returns 1 for a match, 0 for a mismatch and possibly a negative value for other
  // errors; a plain truth test would accept those.
  if (verified != 1) {
    // A failed check leaves entries on this thread's error queue; other users of OpenSSL must not see them.
    ERR_clear_error();
    return SignatureStatus::Mismatch;
  }
  return SignatureStatus::Valid;
}

}  // namespace hotload

#include <hotlaunch/platform/hotload/Signature.h>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Hex.h>

namespace hotlaunch::hotload {

std::string_view StatusName(SignatureStatus status) {
  switch (status) {
    case SignatureStatus::Valid:
      return "Valid";
    case SignatureStatus::MissingSignature:
      return "MissingSignature";
    case SignatureStatus::MalformedSignature:
      return "MalformedSignature";
    case SignatureStatus::MissingKey:
      return "MissingKey";
    case SignatureStatus::MalformedKey:
      return "MalformedKey";
    case SignatureStatus::Mismatch:
      return "Mismatch";
  }
  return "Unknown";
}

std::string_view Describe(SignatureStatus status) {
  switch (status) {
    case SignatureStatus::Valid:
      return "the signature is valid";
    case SignatureStatus::MissingSignature:
      return "the signature is missing";
    case SignatureStatus::MalformedSignature:
      return "the signature is malformed";
    case SignatureStatus::MissingKey:
      return "the build carries no publisher key";
    case SignatureStatus::MalformedKey:
      return "the publisher key is not 64 hexadecimal digits";
    case SignatureStatus::Mismatch:
      return "the signature does not match the bytes and the publisher key";
  }
  return "the signature check failed";
}

base::Result<std::string> DecodePublicKey(std::string_view hex) {
  const base::Error malformed{std::string(Describe(SignatureStatus::MalformedKey))};
  if (hex.size() != ED25519_PUBLIC_KEY_SIZE * 2) return malformed;
  auto key = base::FromHex(hex);
  if (!key) return malformed;
  return key;
}

base::Result<std::string> DecodeSignature(std::string_view asset) {
  if (asset.size() == ED25519_SIGNATURE_SIZE) return std::string(asset);
  // The text form: one line of hexadecimal digits.
  if (asset.ends_with("\r\n")) {
    asset.remove_suffix(2);
  } else if (asset.ends_with('\n')) {
    asset.remove_suffix(1);
  }
  const base::Error malformed{std::string(Describe(SignatureStatus::MalformedSignature))};
  if (asset.size() != ED25519_SIGNATURE_SIZE * 2) return malformed;
  auto signature = base::FromHex(asset);
  if (!signature) return malformed;
  return signature;
}

SignatureStatus VerifyEd25519(std::string_view message, std::string_view signature, std::string_view publicKey) {
  if (publicKey.size() != ED25519_PUBLIC_KEY_SIZE) return SignatureStatus::MalformedKey;
  if (signature.size() != ED25519_SIGNATURE_SIZE) return SignatureStatus::MalformedSignature;
  return base::Ed25519::Verify(publicKey, message, signature) ? SignatureStatus::Valid : SignatureStatus::Mismatch;
}

}  // namespace hotlaunch::hotload

// The manifest reader with its signature envelope, on any bytes.
//
// Input: "<signature text> NUL <manifest bytes>", or manifest bytes alone (then the signature is a
// correct one made here). Properties: a signature verifies only when it is the signer's own for
// these exact bytes; the parser accepts or rejects with an error text, never crashes; an accepted
// manifest holds only entries that pass the name and size checks, and serialises to bytes that
// parse back to the same manifest. Valid checksums are rare in random bytes, so every input is
// parsed twice: as it is, and with its "checksum" line rewritten to the true digest, which takes
// the fuzzer past the checksum into the entry checks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/base/Text.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/manifest/PackageManifest.h>
#include "fuzz/FuzzCheck.h"

using namespace hotlaunch;

namespace {

/// The signer's key pair and a second one, made at start and never stored: the fuzzer needs key
/// pairs, not particular ones. The signer's secret key is held loaded, because reading it from
/// PEM for every input (as the publisher tool does once per file) would be most of the work.
class Keys {
 public:
  Keys() {
    auto signer = base::Ed25519::Generate();
    auto other = base::Ed25519::Generate();
    FUZZ_CHECK(signer && other);
    signerPublicHex = signer->publicKeyHex;
    otherPublicHex = other->publicKeyHex;
    BIO* pem = BIO_new_mem_buf(signer->secretKeyPem.data(), static_cast<int>(signer->secretKeyPem.size()));
    secretKey_ = PEM_read_bio_PrivateKey(pem, nullptr, nullptr, nullptr);
    BIO_free(pem);
    FUZZ_CHECK(secretKey_ != nullptr);
    FUZZ_CHECK(Sign("x") == base::Ed25519::Sign(signer->secretKeyPem, "x"));
  }

  /// The raw 64-byte Ed25519 signature of message.
  std::string Sign(std::string_view message) const {
    std::string signature(base::Ed25519::SIGNATURE_SIZE, '\0');
    std::size_t length = signature.size();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    FUZZ_CHECK(context != nullptr);
    FUZZ_CHECK(EVP_DigestSignInit(context, nullptr, nullptr, nullptr, secretKey_) == 1);
    FUZZ_CHECK(EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                              reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1);
    EVP_MD_CTX_free(context);
    FUZZ_CHECK(length == signature.size());
    return signature;
  }

  std::string signerPublicHex;
  std::string otherPublicHex;

 private:
  EVP_PKEY* secretKey_ = nullptr;
};

const Keys& FuzzKeys() {
  static const Keys keys;
  return keys;
}

/// The bytes with the first line that starts with "checksum " given the true digest of what
/// precedes it; the bytes unchanged when there is no such line.
std::string WithTrueChecksum(std::string_view bytes) {
  std::size_t line = 0;
  while (line < bytes.size()) {
    if (bytes.substr(line, 9) == "checksum ") {
      const std::size_t end = bytes.find('\n', line);
      std::string fixed(bytes.substr(0, line));
      fixed += "checksum " + base::ToHex(base::Sha256::Of(bytes.substr(0, line)));
      if (end != std::string_view::npos) fixed += bytes.substr(end);
      return fixed;
    }
    const std::size_t next = bytes.find('\n', line);
    if (next == std::string_view::npos) break;
    line = next + 1;
  }
  return std::string(bytes);
}

void CheckAccepted(const package::PackageManifest& manifest) {
  FUZZ_CHECK(package::CheckPackageName(manifest.packageName));
  FUZZ_CHECK(package::CheckPackageVersion(manifest.packageVersion));
  for (const package::ManifestFile& file : manifest.files) {
    FUZZ_CHECK(package::CheckFileName(file.fileName));
    FUZZ_CHECK(file.size >= 0 && file.size <= package::MAX_FILE_SIZE);
    FUZZ_CHECK(manifest.FindFile(file.fileName) == &file);
  }
  for (const package::ManifestAsset& asset : manifest.assets) {
    FUZZ_CHECK(package::CheckLocation(asset.location));
    FUZZ_CHECK(asset.file < manifest.files.size());
    FUZZ_CHECK(manifest.FindAsset(asset.location) == &asset);
  }
  FUZZ_CHECK(manifest.TotalSize() >= 0);

  const std::string bytes = manifest.Serialize();
  const auto again = package::PackageManifest::Parse(bytes);
  FUZZ_CHECK(static_cast<bool>(again));
  FUZZ_CHECK((*again)->Serialize() == bytes);
  FUZZ_CHECK((*again)->files.size() == manifest.files.size());
  FUZZ_CHECK((*again)->assets.size() == manifest.assets.size());
}

void ParseAndCheck(std::string_view bytes) {
  const auto result = package::PackageManifest::Parse(bytes);
  FUZZ_CHECK(result ? result.ErrorText().empty() : !result.ErrorText().empty());
  if (result) CheckAccepted(**result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Keys& keys = FuzzKeys();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view manifestBytes = nul == std::string_view::npos ? input : input.substr(nul + 1);

  if (nul == std::string_view::npos) {
    const std::string text = package::DetachedSignatureText(keys.Sign(manifestBytes));
    FUZZ_CHECK(package::VerifyManifestSignature(keys.signerPublicHex, manifestBytes, text));
    FUZZ_CHECK(!package::VerifyManifestSignature(keys.otherPublicHex, manifestBytes, text));
  } else {
    const std::string_view signatureText = input.substr(0, nul);
    if (package::VerifyManifestSignature(keys.signerPublicHex, manifestBytes, signatureText)) {
      // Ed25519 signing is deterministic and verification strict: nothing else may pass.
      FUZZ_CHECK(base::FromHex(base::Trim(signatureText)) == keys.Sign(manifestBytes));
    }
    FUZZ_CHECK(!package::VerifyManifestSignature(keys.otherPublicHex, manifestBytes, signatureText));
    // The signature text taken as a public key: a fuzzed key verifies nothing the signer signed.
    const auto asKey = base::FromHex(base::Trim(signatureText));
    if (asKey && asKey->size() == base::Ed25519::PUBLIC_KEY_SIZE && *asKey != *base::FromHex(keys.signerPublicHex)) {
      FUZZ_CHECK(!package::VerifyManifestSignature(signatureText, manifestBytes,
                                                   package::DetachedSignatureText(keys.Sign(manifestBytes))));
    }
  }

  ParseAndCheck(manifestBytes);
  const std::string fixed = WithTrueChecksum(manifestBytes);
  if (fixed != manifestBytes) ParseAndCheck(fixed);
  return 0;
}

#pragma once

// Helpers of the hot-load tests: a publisher key made for the test run, and signed module bytes.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <openssl/evp.h>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/hotload/Runtime.h>
#include <hotlaunch/platform/hotload/Signature.h>
#include <hotlaunch/platform/hotload/VerifiedModule.h>

namespace hotlaunch::hotload_test {

/// An Ed25519 key pair made fresh by OpenSSL; no key is ever stored with the tests.
class TestKey {
 public:
  TestKey() {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context) != 1 || EVP_PKEY_keygen(context, &key) != 1) {
      EVP_PKEY_CTX_free(context);
      throw std::runtime_error("cannot make an Ed25519 key");
    }
    EVP_PKEY_CTX_free(context);
    key_.reset(key);
  }

  /// The public key as the build configuration carries it: 64 hexadecimal digits.
  std::string PublicKeyHex() const {
    std::string raw(hotload::ED25519_PUBLIC_KEY_SIZE, '\0');
    std::size_t size = raw.size();
    EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &size);
    return base::ToHex(raw);
  }

  /// The raw 64-byte signature of bytes.
  std::string Sign(std::string_view bytes) const {
    std::string signature(hotload::ED25519_SIGNATURE_SIZE, '\0');
    std::size_t size = signature.size();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool signedOk = context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_.get()) == 1 &&
                          EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,
                                         reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
    EVP_MD_CTX_free(context);
    if (!signedOk) throw std::runtime_error("cannot sign");
    return signature;
  }

 private:
  struct Deleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  };
  std::unique_ptr<EVP_PKEY, Deleter> key_;
};

inline std::filesystem::path TestModulePath(const std::string& name) {
  return std::filesystem::path(HOTLOAD_TEST_MODULE_DIR) / name;
}

inline std::string ReadBytes(const std::filesystem::path& path) {
  auto bytes = base::files::ReadAll(path);
  if (!bytes) throw std::runtime_error("cannot read " + path.string());
  return *bytes;
}

/// Bytes that passed the signature check with a key of the test.
inline hotload::VerifiedModule Verified(const std::string& location, const std::string& bytes) {
  const TestKey key;
  auto verification = hotload::VerifyModule(location, bytes, key.Sign(bytes), key.PublicKeyHex());
  if (!verification) throw std::runtime_error(verification.ErrorText());
  return *std::move(verification);
}

/// Loads one of the test modules (by file name) through the runtime, signed as the publisher would.
inline const hotload::Module& LoadTestModule(const std::string& name) {
  auto result = hotload::Runtime::LoadModule(Verified(name, ReadBytes(TestModulePath(name))));
  if (!result) throw std::runtime_error(result.ErrorText());
  return **result;
}

}  // namespace hotlaunch::hotload_test

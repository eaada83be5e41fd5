/*
 * Makes Ed25519 key pairs, signs, derives public keys and verifies through OpenSSL's EVP
 * interface. Signing and public-key derivation both parse their PEM text with ReadSecretKey;
 * generation and derivation both extract the public half with RawPublicKey and hand it out as hex,
 * while verification takes raw bytes. Each public operation sets up a ClearErrorsUnlessSucceeded
 * guard before its first OpenSSL call and passes a good result through Succeed, so that an early
 * return clears the thread's error queue.
 */
#include <hotlaunch/platform/base/Ed25519.h>

#include <cstdint>
#include <memory>
#include <optional>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <hotlaunch/platform/base/Hex.h>

namespace hotlaunch::base {

namespace {

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyContextDeleter {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

/// Empties this thread's OpenSSL error queue when a call leaves without Succeed(): a failed check
/// (a bad signature, a key that does not parse) leaves entries there that would otherwise surface
/// in the next, unrelated OpenSSL user's error report.
class ClearErrorsUnlessSucceeded {
 public:
  ClearErrorsUnlessSucceeded() = default;
  ClearErrorsUnlessSucceeded(const ClearErrorsUnlessSucceeded&) = delete;
  ClearErrorsUnlessSucceeded& operator=(const ClearErrorsUnlessSucceeded&) = delete;
  ~ClearErrorsUnlessSucceeded() {
    if (!succeeded_) ERR_clear_error();
  }
  // Wrap the value of a successful return in this. A return without it makes the destructor empty
  // the whole queue, entries from before the call included; after it the queue is left as it
  // stands.
  template <class T>
  T Succeed(T value) {
    succeeded_ = true;
    return value;
  }

 private:
  bool succeeded_ = false;
};

constexpr const char* NOT_A_SECRET_KEY = "the text is not an Ed25519 secret key in PEM form";

const unsigned char* Unsigned(std::string_view bytes) { return reinterpret_cast<const unsigned char*>(bytes.data()); }

// The parser accepts private keys of other algorithms too, so the type is checked afterwards; null
// stands for both unreadable text and a key of another kind.
PkeyPtr ReadSecretKey(std::string_view pem) {
  // The BIO reads the caller's bytes in place, so pem has to stay alive until parsing ends.
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return nullptr;
  return key;
}

std::optional<std::string> RawPublicKey(EVP_PKEY* key) {
  std::string raw(Ed25519::PUBLIC_KEY_SIZE, '\0');
  // Goes in as the room available and comes back as the length written, hence the second check
  // against 32.
  std::size_t size = raw.size();
  if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &size) != 1 ||
      size != Ed25519::PUBLIC_KEY_SIZE) {
    return std::nullopt;
  }
  return raw;
}

}  // namespace

Result<Ed25519::KeyPair> Ed25519::Generate() {
  ClearErrorsUnlessSucceeded errors;
  const Error failed{"OpenSSL could not make an Ed25519 key pair"};
  std::unique_ptr<EVP_PKEY_CTX, PkeyContextDeleter> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1) return failed;
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_keygen(context.get(), &raw) != 1) return failed;
  // Ownership starts here; from now on every return frees the key.
  PkeyPtr key(raw);
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
  // With no cipher and no passphrase given, the PEM text is written unencrypted.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return failed;
  }
  char* data = nullptr;
  // data points into the BIO's own buffer, which has no terminating zero: the text must be copied
  // by its size while bio is still alive.
  const long size = BIO_get_mem_data(bio.get(), &data);
  auto publicKey = RawPublicKey(key.get());
  if (size <= 0 || !publicKey) return failed;
  KeyPair pair;
  pair.secretKeyPem.assign(data, static_cast<std::size_t>(size));
  pair.publicKeyHex = ToHex(*publicKey);
  return errors.Succeed(Result<KeyPair>(std::move(pair)));
}

Result<std::string> Ed25519::Sign(std::string_view secretKeyPem, std::string_view message) {
  ClearErrorsUnlessSucceeded errors;
  PkeyPtr key = ReadSecretKey(secretKeyPem);
  if (!key) return Error{NOT_A_SECRET_KEY};
  const Error failed{"OpenSSL could not sign with the Ed25519 key"};
  std::unique_ptr<EVP_MD_CTX, MdDeleter> context(EVP_MD_CTX_new());
  // The digest argument stays null because Ed25519 does its own hashing; naming one makes the call
  // fail.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return failed;
  std::string signature(SIGNATURE_SIZE, '\0');
  std::size_t size = signature.size();
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, Unsigned(message),
                     message.size()) != 1 ||
      size != SIGNATURE_SIZE) {
    return failed;
  }
  return errors.Succeed(Result<std::string>(std::move(signature)));
}

Result<std::string> Ed25519::PublicKeyOf(std::string_view secretKeyPem) {
  ClearErrorsUnlessSucceeded errors;
  PkeyPtr key = ReadSecretKey(secretKeyPem);
  if (!key) return Error{NOT_A_SECRET_KEY};
  auto raw = RawPublicKey(key.get());
  if (!raw) return Error{"OpenSSL could not give the public half of the Ed25519 key"};
  return errors.Succeed(Result<std::string>(ToHex(*raw)));
}

bool Ed25519::Verify(std::string_view publicKey, std::string_view message, std::string_view signature) {
  ClearErrorsUnlessSucceeded errors;
  // Sizes are checked before OpenSSL sees the bytes. A key still in hex has 64 characters rather
  // than 32 and is refused here.
  if (publicKey.size() != PUBLIC_KEY_SIZE || signature.size() != SIGNATURE_SIZE) return false;
  PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, Unsigned(publicKey), publicKey.size()));
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, MdDeleter> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Ed25519 signs the whole message in one pass; there is no separate digest.
  if (EVP_DigestVerify(context.get(), Unsigned(signature), signature.size(), Unsigned(message), message.size()) != 1) {
    return false;
  }
  return errors.Succeed(true);
}

}  // namespace hotlaunch::base

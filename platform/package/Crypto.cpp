/*
 * Converts bytes to hex and back, hashes buffers and files with SHA-256, and creates, uses and
 * checks Ed25519 keys, leaving the cryptography to OpenSSL's EVP calls. Public keys and signatures
 * are raw bytes for OpenSSL and hex in text form, with ToHex, FromHex and Trim between the two.
 * ParseSha256Hex checks the length, then picks a table parser or an SSE2 one. The key functions
 * report failure as an empty optional or false, and their OpenSSL handles sit in unique_ptr so
 * that early returns free them.
 */
#include "platform/package/Crypto.h"

#include <array>
#include <cassert>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "platform/package/Kernels.h"

namespace package {

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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

// Loads a PEM private key and passes on Ed25519 keys alone: a PEM of another key type parses, but
// the id test turns it into null. Sign and PublicKeyOf both rely on that test.
PkeyPtr ReadSecretKey(std::string_view pem) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return nullptr;
  return key;
}

std::optional<std::string> RawPublicKey(EVP_PKEY* key) {
  std::string raw(Ed25519::PUBLIC_KEY_SIZE, '\0');
  // In and out: the room in the buffer before the call, the bytes written after it, hence the
  // second check.
  std::size_t size = raw.size();
  if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &size) != 1 ||
      size != Ed25519::PUBLIC_KEY_SIZE) {
    return std::nullopt;
  }
  return raw;
}

}  // namespace

std::string ToHex(const std::uint8_t* bytes, std::size_t size) {
  std::string hex(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    hex[2 * i] = HEX_DIGITS[bytes[i] >> 4];
    hex[2 * i + 1] = HEX_DIGITS[bytes[i] & 0xf];
  }
  return hex;
}

std::string ToHex(const Sha256Digest& digest) { return ToHex(digest.data(), digest.size()); }

std::optional<std::string> FromHex(std::string_view hex) {
  // An odd length cannot be whole bytes. Empty input passes and gives an empty string, not
  // nullopt, so a caller that needs a certain length must check it.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes(hex.size() / 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = HexValue(hex[2 * i]);
    const int low = HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<char>((high << 4) | low);
  }
  return bytes;
}

namespace {

/// The value of each lower-case hex digit; 0x80 for every other byte.
constexpr std::array<std::uint8_t, 256> LOWER_HEX_VALUES = [] {
  std::array<std::uint8_t, 256> values{};
  // 0x80 lies outside the digit values 0 to 15, so the mark survives being OR-ed with any of them.
  values.fill(0x80);
  for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) values[c] = static_cast<std::uint8_t>(c - 'a' + 10);
  return values;
}();

/// 64 digits by table, without a branch per digit: any byte that is no digit sets 0x80 in `bad`.
std::optional<Sha256Digest> ParseDigestPortable(std::string_view hex) {
  Sha256Digest digest;
  unsigned bad = 0;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    // The cast keeps the index in 0 to 255; where char is signed, a byte such as 0xe9 would
    // otherwise give a negative one.
    const std::uint8_t high = LOWER_HEX_VALUES[static_cast<unsigned char>(hex[2 * i])];
    const std::uint8_t low = LOWER_HEX_VALUES[static_cast<unsigned char>(hex[2 * i + 1])];
    bad |= high | low;
    digest[i] = static_cast<std::uint8_t>((high << 4) | (low & 0x0f));
  }
  if ((bad & 0x80) != 0) return std::nullopt;
  return digest;
}

#if defined(__SSE2__)
/// 16 digits at a time: check that each is 0-9 or a-f, turn each into its value, and join the
/// pairs into bytes (the first digit of a pair is the high half).
std::optional<Sha256Digest> ParseDigestVector(std::string_view hex) {
  Sha256Digest digest;
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8('9');
  const __m128i lowerA = _mm_set1_epi8('a');
  const __m128i lowerF = _mm_set1_epi8('f');
  const __m128i nibble = _mm_set1_epi8(0x0f);
  const __m128i letterOffset = _mm_set1_epi8(9);
  const __m128i lowByte = _mm_set1_epi16(0x00ff);
  for (int part = 0; part < 4; ++part) {
    // Unaligned load, since a string_view may start at any address. Four parts of 16 read exactly
    // 64 characters, so the caller must have checked the length.
    const __m128i digits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hex.data() + 16 * part));
    // SSE2 has no unsigned byte comparison for order, so max(x, '0') == x stands for x >= '0', and
    // min(x, '9') == x for x <= '9'.
    const __m128i isDigit = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(digits, zero), digits),
                                          _mm_cmpeq_epi8(_mm_min_epu8(digits, nine), digits));
    const __m128i isLetter = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(digits, lowerA), digits),
                                           _mm_cmpeq_epi8(_mm_min_epu8(digits, lowerF), digits));
    if (_mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)) != 0xffff) return std::nullopt;
    // The low four bits of '0' to '9' are the value already. Letters need 9 more, as 'a' is 0x61:
    // 'c' gives 3 + 9 = 12.
    const __m128i values = _mm_add_epi8(_mm_and_si128(digits, nibble), _mm_and_si128(isLetter, letterOffset));
    // In each 16-bit lane the first digit is the low byte: value = first << 4 | second.
    const __m128i joined = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(values, lowByte), 4), _mm_srli_epi16(values, 8));
    // For "4f" the lane is 0x0f04, which joins to 0x40 | 0x0f = 0x4f. No lane exceeds 255, so the
    // saturating pack keeps each value, and the low 8 bytes hold this part's result.
    const __m128i bytes = _mm_packus_epi16(joined, joined);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(digest.data() + 8 * part), bytes);
  }
  return digest;
}
#endif

}  // namespace

std::optional<Sha256Digest> ParseSha256Hex(std::string_view hex) {
  // Lower case only: one digest has exactly one spelling, so names compare as strings.
  if (hex.size() != 64) return std::nullopt;
#if defined(__SSE2__)
  // Both forms read 64 characters unchecked, so the length test has to stay ahead of this choice.
  if (kernels::Active() == kernels::Form::Vector) return ParseDigestVector(hex);
#endif
  return ParseDigestPortable(hex);
}

std::string_view Trim(std::string_view text) {
  const char* space = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

// --- SHA-256 ---

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  // The call stays outside the assert so that it still runs when NDEBUG removes assertions.
  [[maybe_unused]] int ok = EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr);
  assert(ok == 1);
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void Sha256::Update(const void* data, std::size_t size) {
  if (size > 0) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data, size);
}

Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  unsigned int size = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest.data(), &size);
  // Starts a new message in the same context: after Update("a") and Finish, Update("b") and Finish
  // give the digest of "b" alone.
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr);
  return digest;
}

Sha256Digest Sha256::Of(std::string_view bytes) {
  Sha256Digest digest{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
  return digest;
}

std::optional<FileDigest> HashFile(const std::filesystem::path& path, const std::atomic<bool>* stop) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  constexpr std::size_t BLOCK = 1 << 20;
  std::vector<char> buffer(BLOCK);
  Sha256 hash;
  FileDigest result;
  for (;;) {
    // Checked before each read, so a stop takes effect once the block in progress is done. Relaxed
    // order is enough: the flag announces no other data to this loop.
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
      ::close(fd);
      return std::nullopt;
    }
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    // A read may return less than a full block, so just the bytes it got are hashed and counted;
    // size and digest thus cover the same data.
    hash.Update(buffer.data(), static_cast<std::size_t>(got));
    result.size += static_cast<std::uint64_t>(got);
  }
  ::close(fd);
  result.sha256 = hash.Finish();
  return result;
}

// --- Ed25519 ---

std::optional<Ed25519::KeyPair> Ed25519::Generate() {
  std::unique_ptr<EVP_PKEY_CTX, PkeyContextDeleter> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1) return std::nullopt;
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_keygen(context.get(), &raw) != 1) return std::nullopt;
  PkeyPtr key(raw);
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return std::nullopt;
  }
  char* data = nullptr;
  // data points into the BIO's own buffer, so it has to be copied into the pair while bio is
  // alive.
  const long size = BIO_get_mem_data(bio.get(), &data);
  auto publicKey = RawPublicKey(key.get());
  if (size <= 0 || !publicKey) return std::nullopt;
  KeyPair pair;
  pair.secretKeyPem.assign(data, static_cast<std::size_t>(size));
  pair.publicKeyHex = ToHex(reinterpret_cast<const std::uint8_t*>(publicKey->data()), publicKey->size());
  return pair;
}

std::optional<std::string> Ed25519::Sign(std::string_view secretKeyPem, std::string_view message) {
  PkeyPtr key = ReadSecretKey(secretKeyPem);
  if (!key) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, MdDeleter> context(EVP_MD_CTX_new());
  // The digest argument is null because Ed25519 does its own hashing; OpenSSL takes the whole
  // message in one EVP_DigestSign call.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return std::nullopt;
  std::string signature(SIGNATURE_SIZE, '\0');
  std::size_t size = signature.size();
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      size != SIGNATURE_SIZE) {
    return std::nullopt;
  }
  return signature;
}

std::optional<std::string> Ed25519::PublicKeyOf(std::string_view secretKeyPem) {
  PkeyPtr key = ReadSecretKey(secretKeyPem);
  if (!key) return std::nullopt;
  auto raw = RawPublicKey(key.get());
  if (!raw) return std::nullopt;
  return ToHex(reinterpret_cast<const std::uint8_t*>(raw->data()), raw->size());
}

bool Ed25519::Verify(std::string_view publicKey, std::string_view message, std::string_view signature) {
  if (publicKey.size() != PUBLIC_KEY_SIZE || signature.size() != SIGNATURE_SIZE) return false;
  PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                          reinterpret_cast<const unsigned char*>(publicKey.data()), publicKey.size()));
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, MdDeleter> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Only 1 means valid; a mismatch or an error gives another value, and both become false.
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

bool Ed25519::VerifyDetached(std::string_view publicKeyHex, std::string_view message, std::string_view signatureText) {
  // FromHex accepts any even number of digits, so the lengths are left to Verify: 126 signature
  // digits decode to 63 bytes and are refused there.
  auto publicKey = FromHex(Trim(publicKeyHex));
  auto signature = FromHex(Trim(signatureText));
  if (!publicKey || !signature) return false;
  return Verify(*publicKey, message, *signature);
}

std::string DetachedSignatureText(std::string_view signature) {
  // 64 bytes give 128 digits and the line break, 129 characters; VerifyDetached trims the break
  // again.
  return ToHex(reinterpret_cast<const std::uint8_t*>(signature.data()), signature.size()) + "\n";
}

}  // namespace package

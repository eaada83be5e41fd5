/*
 * Computes SHA-256 digests with OpenSSL's EVP interface and returns them as lower-case hex. The
 * constructor leaves the context ready for Update, and FinishHex prepares it again, so one object
 * can hash several inputs in turn. OfBytes and OfFile each run a whole digest on a local object.
 */
#include "platform/http/Sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <cassert>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <openssl/evp.h>

namespace http {

namespace {
EVP_MD_CTX* Context(void* context) { return static_cast<EVP_MD_CTX*>(context); }

/// SHA-256 fetched from OpenSSL's provider once. Naming EVP_sha256() instead makes every
/// initialisation look the method up again, under a lock, which shows on transfers of many
/// small files.
const EVP_MD* Method() {
  static const EVP_MD* const method = [] {
    // Kept in the static for the life of the process and never freed. If the fetch fails, the
    // built-in method takes its place.
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return method;
}
}  // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr) throw std::bad_alloc();
  Reset();
}

Sha256::~Sha256() { EVP_MD_CTX_free(Context(context_)); }

void Sha256::Reset() {
  [[maybe_unused]] const int ok = EVP_DigestInit_ex(Context(context_), Method(), nullptr);
  assert(ok == 1);
}

void Sha256::Update(std::string_view bytes) {
  if (bytes.empty()) return;
  [[maybe_unused]] const int ok = EVP_DigestUpdate(Context(context_), bytes.data(), bytes.size());
  assert(ok == 1);
}

std::string Sha256::FinishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(Context(context_), digest, &length);
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0x3A becomes "3", then "a".
    hex.push_back(DIGITS[digest[i] >> 4]);
    hex.push_back(DIGITS[digest[i] & 0xF]);
  }
  // A finalised context takes no more data until it is initialised again.
  Reset();
  return hex;
}

std::string Sha256::OfBytes(std::string_view bytes) {
  Sha256 hash;
  hash.Update(bytes);
  return hash.FinishHex();
}

std::optional<std::string> Sha256::OfFile(const std::filesystem::path& file, std::optional<std::uint64_t> length) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  Sha256 hash;
  std::vector<char> buffer(256 * 1024);
  // Without a length the loop runs until read reports the end of the file. A length of 0 reads
  // nothing and gives the digest of empty input.
  std::uint64_t remaining = length.value_or(UINT64_MAX);
  bool failed = false;
  while (remaining > 0) {
    // With a length of 300000, the first read asks for 262144 bytes and the next for at most
    // 37856.
    const std::size_t want = remaining < buffer.size() ? static_cast<std::size_t>(remaining) : buffer.size();
    const ssize_t got = ::read(fd, buffer.data(), want);
    if (got < 0) {
      // A signal interrupted the read before any byte arrived, so it is simply repeated.
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    if (got == 0) {
      failed = length.has_value();  // shorter than asked for
      break;
    }
    hash.Update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    remaining -= static_cast<std::uint64_t>(got);
  }
  ::close(fd);
  if (failed) return std::nullopt;
  return hash.FinishHex();
}

}  // namespace http

/*
 * Computes SHA-256 through OpenSSL's EVP interface: in one call for bytes in memory, piece by
 * piece for data that arrives over time, or over a file. A new object is ready for input at once,
 * and Finish starts the next digest, so one object can hash several inputs in turn. HashFile feeds
 * such an object with blocks read from a descriptor and counts the bytes as it goes.
 */
#include <hotlaunch/platform/base/Sha256.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <new>
#include <vector>

#include <openssl/evp.h>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Hex.h>

namespace hotlaunch::base {

namespace {
EVP_MD_CTX* Context(void* context) { return static_cast<EVP_MD_CTX*>(context); }

/// SHA-256 fetched from OpenSSL's provider once. Naming EVP_sha256() instead makes every
/// initialisation look the method up again, under a lock, which shows on transfers of many
/// small files.
const EVP_MD* Method() {
  static const EVP_MD* const method = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    // If the fetch fails, the classic method object still works, at the cost of the repeated
    // lookup.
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

Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(Context(context_), digest.data(), &length);
  // A finalised context takes no more data until it is initialised again.
  Reset();
  return digest;
}

std::string Sha256::FinishHex() {
  const Sha256Digest digest = Finish();
  return ToHex(digest.data(), digest.size());
}

Sha256Digest Sha256::Of(std::string_view bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, Method(), nullptr);
  return digest;
}

std::string Sha256::HexOf(std::string_view bytes) {
  const Sha256Digest digest = Of(bytes);
  return ToHex(digest.data(), digest.size());
}

std::optional<FileDigest> HashFile(const std::filesystem::path& path, const std::atomic<bool>* stop,
                                   std::uint64_t maxBytes) {
  const int fd = files::OpenDescriptor(path, O_RDONLY);  // no link followed in the sandbox
  if (fd < 0) return std::nullopt;
  struct stat status {};
  // The size is compared before any read, so a file already too large costs no hashing.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || static_cast<std::uint64_t>(status.st_size) > maxBytes) {
    ::close(fd);
    return std::nullopt;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  constexpr std::size_t BLOCK = 1 << 20;
  std::vector<char> buffer(BLOCK);
  Sha256 hash;
  FileDigest result;
  for (;;) {
    // Looked at once per block, so a cancelled call ends after at most one more read of up to 1
    // MiB.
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
    // The bound is compared by subtraction because adding could overflow. result.size never passes
    // maxBytes, so the difference cannot wrap: with maxBytes 10 and 8 bytes counted, a read of 3
    // exceeds the remaining 2 and gives none.
    if (static_cast<std::uint64_t>(got) > maxBytes - result.size) {  // it grew past the bound meanwhile
      ::close(fd);
      return std::nullopt;
    }
    hash.Update(buffer.data(), static_cast<std::size_t>(got));
    result.size += static_cast<std::uint64_t>(got);
  }
  ::close(fd);
  result.sha256 = hash.Finish();
  return result;
}

}  // namespace hotlaunch::base

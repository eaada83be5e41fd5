#include <hotlaunch/platform/package/manifest/ManifestCheck.h>

#include <functional>

#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/tasks/WorkerPool.h>

namespace hotlaunch::package {

namespace {

/// The outcome from the two halves: a signature problem comes first, then an entry problem, then
/// the package and version.
CheckedManifest Combine(const base::Status& signature, PackageManifest::ParseResult parsed,
                        const std::string& packageName, const std::string& version, const std::string& publisherKey,
                        const std::string& where) {
  HOTLAUNCH_TRY(signature);
  if (!parsed) return std::move(parsed).Failure().Context("manifest " + where + " rejected");
  const PackageManifest& manifest = **parsed;
  if (manifest.packageName != packageName || manifest.packageVersion != version) {
    return base::Error{"manifest " + where + " is for " + manifest.packageName + " " + manifest.packageVersion +
                           ", expected " + packageName + " " + version,
                       base::ErrorKind::Refused};
  }
  return AcceptedManifest{*std::move(parsed), publisherKey.empty()};
}

/// The signature half: whether the bytes may be used.
[[nodiscard]] base::Status CheckSignature(std::string_view bytes, const std::optional<std::string>& signature,
                                          const std::string& publisherKey, const std::string& where) {
  if (publisherKey.empty()) return {};
  if (!signature) {
    return base::Error{"manifest " + where + " has no signature, and a publisher key is configured",
                       base::ErrorKind::Refused};
  }
  if (!VerifyManifestSignature(publisherKey, bytes, *signature))
    return base::Error{"manifest " + where + " does not match its signature", base::ErrorKind::Refused};
  return {};
}

}  // namespace

CheckedManifest CheckManifestBytes(std::string_view bytes, const std::optional<std::string>& signature,
                                   const std::string& packageName, const std::string& version,
                                   const std::string& publisherKey, const std::string& where) {
  HOTLAUNCH_TRY(CheckSignature(bytes, signature, publisherKey, where));
  return Combine(base::Status(), PackageManifest::Parse(bytes), packageName, version, publisherKey, where);
}

tasks::Task<CheckedManifest> CheckManifestBytesOnWorkers(std::shared_ptr<const std::string> bytes,
                                                         std::optional<std::string> signature, std::string packageName,
                                                         std::string version, std::string publisherKey,
                                                         std::string where, std::optional<ChecksumCover> hashed) {
  // Three workers at once: one checks the signature, one hashes what the checksum line covers
  // (everything before the last line), one parses and checks the entries (a long manifest in
  // pieces on threads of its own). The parse and the hash do not wait for the signature: their
  // results are dropped unless the signature holds, and the parser is as strict with bytes of
  // unknown origin as it must be for unsigned packages.

  struct Digest {
    std::optional<std::size_t> covered;
    base::Sha256Digest digest{};
  };
  struct Parsed {
    PackageManifest::ParseResult result = base::Error{"not parsed"};
    PackageManifest::PendingChecksum checksum;
  };
  tasks::WorkerPool& pool = tasks::WorkerPool::Current();
  std::function<base::Status()> verify = [bytes, signature, publisherKey, where] {
    return CheckSignature(*bytes, signature, publisherKey, where);
  };
  std::function<Digest()> hash = [bytes] {
    Digest hashed;
    hashed.covered = PackageManifest::LastLineStart(*bytes);
    if (hashed.covered) hashed.digest = base::Sha256::Of(std::string_view(*bytes).substr(0, *hashed.covered));
    return hashed;
  };
  std::function<Parsed()> parse = [bytes] {
    Parsed parsed;
    parsed.result = PackageManifest::ParseLeavingChecksum(*bytes, parsed.checksum);
    return parsed;
  };
  tasks::Task<base::Status> verifying = pool.Run<base::Status>(std::move(verify));
  std::optional<tasks::Task<Digest>> hashing;
  if (!hashed) hashing.emplace(pool.Run<Digest>(std::move(hash)));
  tasks::Task<Parsed> parsing = pool.Run<Parsed>(std::move(parse));
  const base::Status signatureChecked = co_await verifying;
  Digest digested;
  if (hashing) {
    digested = co_await *hashing;
  } else {
    digested.covered = hashed->bytes;
    digested.digest = hashed->sha256;
  }
  Parsed parsed = co_await parsing;
  if (signatureChecked && parsed.checksum.pending) {
    // A parse that got this far found its checksum line last, so the digest covers the same
    // bytes; should it not, the bytes are hashed again for the parse's own range.
    base::Sha256Digest digest = digested.digest;
    if (!digested.covered || *digested.covered != parsed.checksum.coveredBytes) {
      const std::size_t covered = parsed.checksum.coveredBytes;
      std::function<base::Sha256Digest()> again = [bytes, covered] {
        return base::Sha256::Of(std::string_view(*bytes).substr(0, covered));
      };
      tasks::Task<base::Sha256Digest> rehashing = pool.Run<base::Sha256Digest>(std::move(again));
      digest = co_await rehashing;
    }
    if (digest != parsed.checksum.expected) {
      parsed.result = base::Error{PackageManifest::ChecksumMismatchError(parsed.checksum), base::ErrorKind::Invalid};
    }
  }
  co_return Combine(signatureChecked, std::move(parsed.result), packageName, version, publisherKey, where);
}

ManifestBodyCheck::ManifestBodyCheck(std::string where, std::uint64_t cap, std::optional<Expected> expected)
    : where_(std::move(where)), cap_(cap), expected_(expected) {}

void ManifestBodyCheck::Restart() {
  size_ = 0;
  hash_.Reset();
  line_.clear();
  spilled_ = false;
  lineEnded_ = false;
  lines_ = 0;
  verdict_ = base::Status();
  cover_.reset();
}

base::Status ManifestBodyCheck::Consume(std::string_view bytes) {
  if (bytes.size() > cap_ - size_)
    return base::Error{"the answer is larger than the limit of " + std::to_string(cap_) + " bytes"};
  size_ += bytes.size();
  if (expected_) {
    hash_.Update(bytes);
    return {};
  }
  // Only the last line may be the checksum line, and the checksum covers every byte before it:
  // each line is held until the next one begins, then hashed.
  while (!bytes.empty()) {
    if (lineEnded_) {
      if (!spilled_) hash_.Update(line_);
      line_.clear();
      spilled_ = false;
      lineEnded_ = false;
    }
    const std::size_t end = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, end == std::string_view::npos ? bytes.size() : end + 1);
    bytes.remove_prefix(piece.size());
    if (spilled_) {
      hash_.Update(piece);
    } else if (line_.size() + piece.size() > MAX_CHECKSUM_LINE) {
      // Too long to be the checksum line: hashed now, so that memory stays bounded.
      hash_.Update(line_);
      hash_.Update(piece);
      line_.clear();
      spilled_ = true;
    } else {
      line_.append(piece);
    }
    if (end != std::string_view::npos) {
      lineEnded_ = true;
      ++lines_;
    }
  }
  return {};
}

base::Status ManifestBodyCheck::CheckChecksumLine() {
  constexpr std::string_view KEY = "checksum ";
  const std::string_view line(line_);
  if (!lineEnded_ || spilled_ || !line.starts_with(KEY)) {
    return base::Error{"manifest " + where_ + " rejected: it does not end with its checksum line (damaged or cut off)"};
  }
  const auto claimed = ParseSha256Hex(line.substr(KEY.size(), line.size() - KEY.size() - 1));
  if (!claimed) {
    return base::Error{"manifest " + where_ + " rejected: manifest line " + std::to_string(lines_) +
                       ": malformed checksum"};
  }
  const base::Sha256Digest covered = hash_.Finish();
  if (covered != *claimed) {
    PackageManifest::PendingChecksum checksum;
    checksum.line = lines_;
    return base::Error{"manifest " + where_ + " rejected: " + PackageManifest::ChecksumMismatchError(checksum)};
  }
  cover_ = ChecksumCover{static_cast<std::size_t>(size_ - line_.size()), covered};
  return {};
}

base::Status ManifestBodyCheck::Finish() {
  if (expected_) {
    if (size_ != expected_->size || hash_.Finish() != expected_->sha256) {
      verdict_ = base::Error{"the manifest " + where_ + " is not the one its signed version record names (" +
                             std::to_string(size_) + " bytes, expected " + std::to_string(expected_->size) +
                             " with the recorded SHA-256)"};
    }
  } else {
    verdict_ = CheckChecksumLine();
  }
  return verdict_;
}

}  // namespace hotlaunch::package

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/http/BodyConsumer.h>
#include <hotlaunch/platform/package/manifest/PackageManifest.h>
#include <hotlaunch/platform/tasks/Task.h>

namespace hotlaunch::package {

/// A manifest that passed its checks.
struct AcceptedManifest {
  std::shared_ptr<const PackageManifest> manifest;
  bool unsignedAccepted = false;  // no key was configured, so no signature was asked for
};

/// A manifest checked against what it must be: the right package and version, every entry sound,
/// and a valid signature when a publisher key is configured; or why it is refused (Refused for
/// its signature or another package or version, Invalid for its entries).
using CheckedManifest = base::Result<AcceptedManifest>;

/// What a manifest's checksum line covers (every byte before that line) and their SHA-256, as
/// hashed once already.
struct ChecksumCover {
  std::size_t bytes = 0;
  base::Sha256Digest sha256{};
};

/// The checks, one after the other. Blocking: for workers. where names the bytes in errors.
[[nodiscard]] CheckedManifest CheckManifestBytes(std::string_view bytes, const std::optional<std::string>& signature,
                                                 const std::string& packageName, const std::string& version,
                                                 const std::string& publisherKey, const std::string& where);

/// The same checks with the same outcome, on three workers at once: one verifies the signature,
/// one hashes what the checksum covers, one parses and checks the entries (each reads every byte
/// of a large manifest; a long one is parsed in pieces). With hashed, the digest of exactly these
/// bytes taken while they arrived (ManifestBodyCheck::Cover), nothing is hashed again when it covers
/// what the checksum line does. Finishes on the main thread; needs a current world.
tasks::Task<CheckedManifest> CheckManifestBytesOnWorkers(std::shared_ptr<const std::string> bytes,
                                                         std::optional<std::string> signature, std::string packageName,
                                                         std::string version, std::string publisherKey,
                                                         std::string where,
                                                         std::optional<ChecksumCover> hashed = std::nullopt);

/// Checks a manifest download while its bytes arrive, so that a body that cannot be the manifest
/// asked for is refused before anything reads it into memory: past the cap the transfer stops;
/// at its end the bytes must have the size and SHA-256 given (those a signed version record
/// announces) or, without them, end with a checksum line that matches every byte before it.
/// A refusal of the bytes themselves is kept apart from the transfer's own failures (Verdict),
/// so that the caller can tell a damaged or forged manifest from a broken connection.
class ManifestBodyCheck final : public http::BodyConsumer {
 public:
  struct Expected {
    std::uint64_t size = 0;
    base::Sha256Digest sha256{};
  };
  /// where names the bytes in refusals, as CheckManifestBytes does.
  ManifestBodyCheck(std::string where, std::uint64_t cap, std::optional<Expected> expected);

  void Restart() override;
  [[nodiscard]] base::Status Consume(std::string_view bytes) override;
  [[nodiscard]] base::Status Finish() override;

  /// Failed, with why the bytes are not the manifest, once Finish refused them; a success
  /// otherwise. Read it on the main thread after the transfer has reported.
  const base::Status& Verdict() const { return verdict_; }
  /// Without an expected size and hash, once Finish took the bytes: what their checksum line covers
  /// and its digest, for CheckManifestBytesOnWorkers. None otherwise.
  const std::optional<ChecksumCover>& Cover() const { return cover_; }

  /// Longest last line taken for a checksum line ("checksum " and 64 hex digits, with room).
  static constexpr std::size_t MAX_CHECKSUM_LINE = 128;

 private:
  [[nodiscard]] base::Status CheckChecksumLine();

  const std::string where_;
  const std::uint64_t cap_;
  const std::optional<Expected> expected_;
  std::uint64_t size_ = 0;
  // With expected_: every byte. Without: the bytes before the line held in line_.
  base::Sha256 hash_;
  // Without expected_: the line the bytes end in so far, unless it grew too long to be a checksum
  // line (spilled_: then it went into hash_ already); lineEnded_ once its '\n' arrived.
  std::string line_;
  bool spilled_ = false;
  bool lineEnded_ = false;
  std::size_t lines_ = 0;
  base::Status verdict_;
  std::optional<ChecksumCover> cover_;
};

}  // namespace hotlaunch::package

#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/package/layout/HexText.h>

namespace hotlaunch::package {

/// The signed record a publisher puts beside a package's version file: which version is current,
/// with which sequence number, for which scope, which manifest bytes belong to it, and until when
/// a client may take it as current. A client that checks it cannot be held on an old version by a
/// server that keeps serving stale files: past its expiry the version request fails, and the
/// publisher re-signs it (`hotlaunch refresh`) without repacking.
///
/// The text form, one record a line, every line ending in '\n':
///   hotlaunch-version-record 1
///   package <name>
///   version <version>
///   sequence <n>
///   scope <tag>/<version folder>          (only when the package has a scope)
///   manifest <size> <sha256 hex>
///   issued <seconds since 1970-01-01 UTC>
///   expires <seconds since 1970-01-01 UTC>
///   signature <128 hex digits: Ed25519 over every byte before this line>
struct VersionRecord {
  std::string packageName;
  std::string packageVersion;
  std::uint64_t sequence = 0;
  std::string scope;
  std::uint64_t manifestSize = 0;
  base::Sha256Digest manifestSha256{};
  std::int64_t issued = 0;
  std::int64_t expires = 0;

  /// Every line but the signature: the bytes the signature covers.
  std::string SignedText() const;
  /// The whole text, signed with a secret key in PEM form; a failure when the key is no Ed25519 key.
  [[nodiscard]] base::Result<std::string> Sign(std::string_view secretKeyPem) const;

  /// Verifies the signature with the public key (hex) first, then parses; any fault rejects the
  /// whole record with one error text.
  [[nodiscard]] static base::Result<VersionRecord> Parse(std::string_view text, std::string_view publicKeyHex);
};

/// Largest version record a client reads.
inline constexpr std::size_t MAX_VERSION_RECORD_BYTES = 4096;
/// How long a record is current when the publisher names no other lifetime.
inline constexpr std::chrono::seconds DEFAULT_RECORD_LIFETIME{7 * 24 * 3600};

/// How far ahead of this device's clock a record may have been issued, and a sequence read from a
/// publisher's clock may lie: clocks drift, and time zones get set wrong, by a day at most.
inline constexpr std::chrono::seconds MAX_CLOCK_AHEAD{24 * 3600};
/// Sequences from this one up are readings of a publisher's clock, in milliseconds since 1970 (what
/// `pack` gives without --sequence; this one is September 2001); smaller ones were chosen by hand.
inline constexpr std::uint64_t FIRST_CLOCK_SEQUENCE = 1'000'000'000'000;

/// Refuses a sequence that is a clock reading further ahead of now (seconds since 1970) than
/// MAX_CLOCK_AHEAD, saying so: accepted, it would outrank every release published after it.
[[nodiscard]] base::Status CheckSequenceNotFromTheFuture(std::uint64_t sequence, std::int64_t now);
/// Refuses a record issued further ahead of now (seconds since 1970) than MAX_CLOCK_AHEAD, or whose
/// sequence is from the future (CheckSequenceNotFromTheFuture): a publisher's clock gone wrong, or
/// the key in the wrong hands. The one rule for the client, `verify`, `publish` and `refresh`.
[[nodiscard]] base::Status CheckNotFromTheFuture(const VersionRecord& record, std::int64_t now);

/// A scope: "<tag>/<version folder>", each part 1 to 64 of [A-Za-z0-9._-], not "." or "..".
[[nodiscard]] base::Status CheckScope(std::string_view scope);

/// The scope a content folder stands for when it has the content server's layout
/// ".../patch/<tag>/<version folder>/<...>/<package>", or empty.
std::string ScopeOfContentFolder(const std::filesystem::path& folder);

/// A time as "2026-12-24T11:00:00Z", for messages.
std::string UtcText(std::int64_t secondsSinceEpoch);

/// A lifetime such as "7d", "12h", "30m", "3600s" or "3600"; nothing when it is malformed, not
/// positive, or longer than ten years.
[[nodiscard]] std::optional<std::chrono::seconds> ParseLifetime(std::string_view text);

}  // namespace hotlaunch::package

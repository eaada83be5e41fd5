#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/package/trust/KeyRotation.h>

namespace hotlaunch::package {

/// The publisher keys a client trusts: those the app was built with, changed by the rotation
/// statements it accepted. A statement is accepted when a key trusted now signed it and it names a
/// key never retired; its old key is retired for good, so nothing signed by it afterwards is
/// taken, and a statement is never undone: the accepted ones are kept in the cache
/// ("publisher.keys", the statements one after another) and replayed from the app's keys when the
/// cache is opened again.
class PublisherKeySet {
 public:
  static constexpr const char* FILE_NAME = "publisher.keys";

  PublisherKeySet() = default;
  /// The app's keys (hex), in the order the app lists them.
  explicit PublisherKeySet(std::vector<std::string> appKeys);

  /// The app's own keys.
  const std::vector<std::string>& AppKeys() const { return appKeys_; }
  /// Whether the app has any key (without one, nothing is signed or checked).
  bool Empty() const { return appKeys_.empty(); }
  /// The keys a new release may be signed by, app keys first, then rotated-in keys in the order
  /// they came.
  const std::vector<std::string>& Trusted() const { return trusted_; }
  /// Every key the app or an accepted statement named, retired ones included: what a copy checked
  /// before (the built-in package, a manifest the cache stored) may be signed by.
  std::vector<std::string> Known() const;
  bool IsRetired(std::string_view key) const;
  /// The statements accepted, in order.
  const std::vector<KeyRotation>& Accepted() const { return accepted_; }

  /// Accepts a statement, or says why it is refused; a statement accepted before is a success
  /// that changes nothing.
  [[nodiscard]] base::Status Accept(const KeyRotation& rotation);

  /// What a chain of statements did: how many were new, and why each refused one was refused.
  struct ChainOutcome {
    std::size_t accepted = 0;
    std::vector<std::string> refusals;
  };
  /// Accepts every statement it can, in whatever order they are listed (a statement waits for the
  /// one that makes its signer trusted).
  ChainOutcome AcceptChain(const std::vector<KeyRotation>& rotations);

  /// The trusted key under which the signature text (hex) of message verifies; none when no
  /// trusted key signed it.
  std::optional<std::string> SignerOf(std::string_view message, std::string_view signatureText) const;
  /// The trusted key that signed a text whose last line is "signature <128 hex digits>" over
  /// every byte before it (a version record, a rollout); none when no trusted key did.
  std::optional<std::string> SignerOfText(std::string_view signedText) const;
  /// The same over every known key.
  std::optional<std::string> KnownSignerOf(std::string_view message, std::string_view signatureText) const;

  /// The accepted statements as the cache keeps them.
  std::string Text() const;
  /// The set of the app's keys with the statements a cache folder kept replayed; the app's keys
  /// alone when it has no file. A file that is there but does not replay (damaged by outside
  /// hands) is a failure: then nothing new can be trusted. Blocking.
  [[nodiscard]] static base::Result<PublisherKeySet> Load(const std::filesystem::path& cacheRoot,
                                                          std::vector<std::string> appKeys);
  /// Writes the accepted statements into the cache folder atomically. Blocking.
  [[nodiscard]] base::Status Store(const std::filesystem::path& cacheRoot) const;

 private:
  std::vector<std::string> appKeys_;
  std::vector<std::string> trusted_;
  std::vector<std::string> retired_;
  std::vector<KeyRotation> accepted_;
};

}  // namespace hotlaunch::package

#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/package/manifest/PackageManifest.h>
#include <hotlaunch/platform/package/trust/VersionRecord.h>

namespace hotlaunch::package {

/// The rules a publication of a package version must meet before any client takes it. The client
/// runs them on what a server offers, `hotlaunch verify` on a deployment, `hotlaunch publish` on a
/// pack output before it changes the origin, and every later verb that changes what an origin
/// serves (promotion, staged rollout, key rotation) on what it is about to serve: one set of rules,
/// so that a publisher's tools refuse exactly what clients would refuse.

/// Which rule a problem breaks, for tables and machine-readable reports.
enum class PublicationRule {
  Read,        // a file of the publication is missing or cannot be read
  Signature,   // a signature (record or manifest) does not verify under the publisher's key
  Package,     // the files name another package or version than each other
  Scope,       // signed for another scope than the clients ask for
  Sequence,    // the sequence does not rise above what the clients hold
  Record,      // the record is malformed, does not name these manifest bytes, or is issued in the future
  Expiry,      // the record has expired
  Module,      // the game-logic module is missing or its signature fails
  StoredForm,  // a file, a compressed form or a delta is missing or does not rebuild its entry's bytes
  Immutable,   // a published name would change its bytes
};

/// The rule's name as reports print it ("scope", "stored-form", ...).
std::string_view PublicationRuleName(PublicationRule rule);

/// One broken rule, with a sentence that says what is wrong and what the publisher does about it.
struct PublicationProblem {
  PublicationRule rule = PublicationRule::Read;
  std::string text;
};

/// What the clients that will take a publication carry and hold.
struct PublicationAudience {
  std::string packageName;
  /// The publisher's public key (hex) the clients carry; empty: clients without a key, which take
  /// unsigned manifests and no record.
  std::string publisherKey;
  /// The scope the clients ask for ("<tag>/<version folder>"); empty: any scope (and none).
  std::string scope;
  /// Where that scope comes from, for the refusal's text ("that its address stands for").
  std::string scopeSource = "(the scope clients ask for)";
  /// The sequence the clients hold: a publication must rise above it, unless it is sequenceHolder
  /// itself offered again at that sequence.
  std::uint64_t sequenceAbove = 0;
  std::string sequenceHolder;
  /// Where the clients' sequence comes from, for the refusal's text ("the origin's current version").
  std::string sequenceSource = "the sequence clients hold";
  /// A client's own sequence rule (its floors, its built-in copy); replaces the one above when set.
  std::function<base::Status(const std::string& version, std::uint64_t sequence, std::optional<std::int64_t> issued)>
      sequenceRule;
  /// A record must not be issued before the one the clients accepted last, unless its sequence
  /// rises above issuedCountsUpTo: records rank by sequence, and an issue time tells a replay only
  /// between records of one publication.
  std::int64_t issuedNotBefore = 0;
  std::uint64_t issuedCountsUpTo = UINT64_MAX;
  /// The clients' clock, seconds since 1970.
  std::int64_t now = 0;
  /// Whether an expired record is refused.
  bool checkExpiry = true;
  /// Whether the package must hold the game-logic module (`pack --no-module` makes one without).
  bool moduleRequired = true;
  /// Checks the module's bytes against its signature asset under publisherKey (the hotload
  /// layer's check, handed in); without it the signature is only asked to be present.
  using ModuleCheck = std::function<base::Status(std::string bytes, std::optional<std::string> signature)>;
  ModuleCheck moduleCheck;
};

/// The game-logic module's location in a package, and its signature's.
inline constexpr std::string_view MODULE_LOCATION = "Hotfix.dll";
inline constexpr std::string_view MODULE_SIGNATURE_LOCATION = "Hotfix.dll.sig";

/// The record rules: it names the package, is for the audience's scope, is not expired, not issued
/// before the record the clients accepted nor further ahead of their clock than the tolerance, and
/// its sequence rises. An empty list when it meets them.
[[nodiscard]] std::vector<PublicationProblem> CheckRecordRules(const VersionRecord& record,
                                                               const PublicationAudience& audience,
                                                               const std::string& where);

/// The manifest rules: it is for the audience's scope; with a record, it is the manifest the record
/// names (size and SHA-256 of the bytes, sequence and scope); its sequence rises. bytes may be empty
/// when the caller checked them against the record already (the client checks while they arrive).
[[nodiscard]] std::vector<PublicationProblem> CheckManifestRules(const PackageManifest& manifest,
                                                                 std::string_view bytes, const VersionRecord* record,
                                                                 const PublicationAudience& audience,
                                                                 const std::string& where);

/// One form of a content file as the server stores it, and the bytes it must rebuild.
struct StoredFormCheck {
  enum class Kind { Plain, Zstd, Delta };
  Kind kind = Kind::Plain;
  std::string name;       // the file on the server
  std::int64_t size = 0;  // its size there
  std::int64_t decodedSize = 0;
  base::Sha256Digest decodedSha256{};
  std::string baseName;  // a delta's base file
  std::int64_t baseSize = 0;
  base::Sha256Digest baseSha256{};
};

/// Every form a manifest names: each file plain, its compressed form, its deltas.
std::vector<StoredFormCheck> FormsOf(const PackageManifest& manifest);

/// Whether the form held in a local file rebuilds its bytes: the plain file has the size and
/// SHA-256; a compressed form or a delta (against the base file) decodes, with the client's own
/// decoder, to exactly them. scratch is a file name the decoded bytes may be written to (removed
/// afterwards). Blocking.
[[nodiscard]] base::Status CheckFormFile(const std::filesystem::path& path, const StoredFormCheck& form,
                                         const std::optional<std::filesystem::path>& base,
                                         const std::filesystem::path& scratch);

/// Where the files of a publication are read from: a pack output, an origin folder, a content
/// server's address.
class PublicationFiles {
 public:
  virtual ~PublicationFiles() = default;
  /// A small file whole, up to maxBytes; a failure says it is missing, too large or unreadable.
  [[nodiscard]] virtual base::Result<std::string> ReadSmall(const std::string& name, std::size_t maxBytes) = 0;
  /// Checks every form, many at a time; one text per form that is missing or does not rebuild.
  virtual std::vector<std::string> CheckForms(const std::vector<StoredFormCheck>& forms) = 0;
  /// The file as the user named its place, for messages.
  virtual std::string Where(const std::string& name) const = 0;
};

/// The files of a folder. A delta's base is looked for in the folder, then in the base folders (a
/// pack output's deltas are made against files an origin holds already).
class FolderPublicationFiles final : public PublicationFiles {
 public:
  explicit FolderPublicationFiles(std::filesystem::path root, std::vector<std::filesystem::path> baseFolders = {});
  [[nodiscard]] base::Result<std::string> ReadSmall(const std::string& name, std::size_t maxBytes) override;
  std::vector<std::string> CheckForms(const std::vector<StoredFormCheck>& forms) override;
  std::string Where(const std::string& name) const override;

 private:
  std::filesystem::path root_;
  std::vector<std::filesystem::path> baseFolders_;
};

/// Reads at most maxBytes of a regular file, opened so that it cannot block (no FIFO, no device);
/// a failure past the limit, for anything that is not a regular file, and for a read error.
[[nodiscard]] base::Result<std::string> ReadBoundedFile(const std::filesystem::path& path, std::size_t maxBytes);

/// Largest version file, manifest and signature a publication check reads.
inline constexpr std::size_t MAX_PUBLISHED_VERSION_BYTES = 256;
inline constexpr std::size_t MAX_PUBLISHED_MANIFEST_BYTES = std::size_t{512} << 20;
inline constexpr std::size_t MAX_PUBLISHED_SIGNATURE_BYTES = 4096;
inline constexpr std::size_t MAX_PUBLISHED_MODULE_BYTES = std::size_t{256} << 20;

/// A whole publication as its files hold it, checked.
struct PublicationCheck {
  std::vector<PublicationProblem> problems;
  /// Sound, but worth a line: the version file naming another whole version than the record.
  std::vector<std::string> warnings;
  std::string version;  // as the record (or, without a key, the version file) names it
  std::optional<std::string> versionFileBytes;
  std::optional<std::string> recordBytes;
  std::optional<VersionRecord> record;
  std::optional<std::string> manifestBytes;
  /// The manifest's stored form (what keyed clients fetch first), when the files hold one that
  /// decodes to manifestBytes; one that does not is a problem.
  std::optional<std::string> storedManifestBytes;
  std::optional<std::string> signatureBytes;
  std::shared_ptr<const PackageManifest> manifest;  // none when it could not be read or checked
  bool Passed() const { return problems.empty(); }
};

/// Every rule on the publication the files hold: record, version file, manifest and signature,
/// module, every stored form. checkForms false leaves out the stored forms (which read every byte).
[[nodiscard]] PublicationCheck CheckPublication(PublicationFiles& files, const PublicationAudience& audience,
                                                bool checkForms = true);

}  // namespace hotlaunch::package

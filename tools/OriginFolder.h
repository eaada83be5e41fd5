#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <hotlaunch/platform/package/manifest/PackageManifest.h>
#include <hotlaunch/platform/package/publication/PublicationRules.h>
#include <hotlaunch/platform/package/trust/RolloutRecord.h>
#include <hotlaunch/platform/package/trust/VersionRecord.h>

namespace hotlaunch::tools {

/// An origin folder as the studio's control verbs (promote, rollout) see one package in it: the
/// version in place, its record, every version whose manifest is there, a rollout under way, and
/// the history of what the verbs did. Read under the publisher's key, as its clients read it.
struct OriginFolder {
  std::filesystem::path root;
  std::string packageName;
  std::string publicKey;

  /// The version the signed record names (the version file's, without a record).
  std::string current;
  std::optional<package::VersionRecord> record;
  /// Every version of the package with a manifest in the folder, parsed, by version name.
  struct Version {
    std::shared_ptr<const package::PackageManifest> manifest;
    std::string bytes;
    std::optional<std::string> signature;
  };
  std::map<std::string, Version> versions;
  std::optional<package::RolloutRecord> rollout;

  /// The highest sequence of any version of the package in the folder.
  std::uint64_t HighestSequence() const;
  /// The version's manifest, or none.
  const Version* Find(const std::string& version) const;
};

/// Reads the package's state from an origin folder; one text per problem that keeps it from being
/// read (no current version, a record that does not verify under the key, a damaged manifest).
/// package may be empty when the folder holds one package only.
[[nodiscard]] std::variant<OriginFolder, std::vector<std::string>> ReadOriginFolder(const std::filesystem::path& root,
                                                                                    std::string packageName,
                                                                                    const std::string& publicKey);

/// The same, read under the public key of a secret key (PEM); a key that cannot give one is the
/// only problem.
[[nodiscard]] std::variant<OriginFolder, std::vector<std::string>> ReadOriginFolderUnder(
    const std::filesystem::path& root, std::string packageName, const std::string& secretKeyPem);

/// What a control verb (promote, rollout) works on: the publisher's secret key, and the origin
/// folder read under its public key.
struct KeyedOrigin {
  std::string secretKeyPem;
  OriginFolder origin;
};
/// Reads the secret key file and then the origin under its key. On failure it prints why (the
/// key file's error, or the origin's problems as ReportProblems does) and gives the exit code.
[[nodiscard]] std::variant<KeyedOrigin, int> OpenKeyedOrigin(const char* verb, const std::filesystem::path& root,
                                                             const std::string& packageName,
                                                             const std::string& secretKeyFile);

/// What clients would read from the origin once a control verb wrote its files: those files, and
/// the origin folder for everything else. The publication rules run on it before anything changes.
class PlannedOriginFiles final : public package::PublicationFiles {
 public:
  explicit PlannedOriginFiles(std::filesystem::path root) : root_(root), folder_(std::move(root)) {}
  /// A file as the verb will write it.
  void Plan(const std::string& name, std::string bytes) { planned_[name] = std::move(bytes); }

  [[nodiscard]] base::Result<std::string> ReadSmall(const std::string& name, std::size_t maxBytes) override;
  std::vector<std::string> CheckForms(const std::vector<package::StoredFormCheck>& forms) override;
  std::string Where(const std::string& name) const override;

 private:
  std::filesystem::path root_;
  package::FolderPublicationFiles folder_;
  std::map<std::string, std::string> planned_;
};

/// What an origin's clients hold now: the version in place, its scope and sequence, and when its
/// record was issued (none without a record).
struct HeldVersion {
  std::string version;
  std::string scope;
  std::uint64_t sequence = 0;
  std::optional<std::int64_t> issued;
};

/// The rules of a publication as clients that hold a version (or none yet) take it: under
/// publicKey (the module checked with it, when there is one), for the scope of what they hold,
/// above its sequence, and with a record issued no earlier than its record.
package::PublicationAudience AudienceOf(const std::string& packageName, const std::string& publicKey,
                                        const std::optional<HeldVersion>& held);

/// The rules of a publication as the origin's clients take it: the origin's key, its published
/// scope, a sequence above its version in place and a record issued no earlier than its record.
package::PublicationAudience AudienceOf(const OriginFolder& origin);

/// Runs the publication rules on what clients would read once the planned files are written; one
/// text per problem.
std::vector<std::string> CheckPlannedPublication(PlannedOriginFiles& files, const OriginFolder& origin);

/// Why a release signed by publicKey would be refused by the origin's clients because a key
/// rotation on the origin ("<package>.keys") retired that key, or a damaged chain they cannot
/// read; none when neither.
std::optional<std::string> RetiredKeyProblem(const std::filesystem::path& root, const std::string& packageName,
                                             const std::string& publicKey);

/// Writes one small file of an origin so that a reader sees the old bytes or the new, never a mix,
/// and it survives a crash once this returns; the temporary name is one that publish clears.
[[nodiscard]] base::Status PutOriginFile(const std::filesystem::path& root, const std::string& name,
                                         std::string_view bytes);

/// The temporary name a file of the origin is written under before it is renamed onto name: one
/// that RemoveLeftovers clears when a killed run left it behind.
std::string TemporaryName(const std::string& name);

/// Removes what a killed run of publish or of a control verb left under its temporary names.
void RemoveLeftovers(const std::filesystem::path& root);

/// "<package>.history": one line per change the control verbs made, in order, for `hotlaunch ls`.
std::string HistoryFileName(const std::string& packageName);
/// Adds a line to the history (seconds since 1970, tab, what happened).
[[nodiscard]] base::Status AppendHistory(const std::filesystem::path& root, const std::string& packageName,
                                         const std::string& line);

/// Every file a manifest's clients download from the origin, in each form it names, with the
/// ones missing from the folder; a plain file missing strands a client, a stored form or delta
/// missing only costs it the smaller download.
struct MissingFiles {
  std::vector<std::string> plain;
  std::vector<std::string> forms;
};
MissingFiles FindMissingFiles(const std::filesystem::path& root, const package::PackageManifest& manifest);

/// Seconds since 1970 now.
std::int64_t NowSeconds();

/// Whether a path is a folder that holds a package's version file (the package's, or any when
/// packageName is empty): what `hotlaunch ls` lists as an origin.
bool IsOriginFolder(const std::filesystem::path& path, const std::string& packageName);

/// `hotlaunch ls ORIGIN`: the versions of the package in an origin folder by sequence, the one in
/// place and a rollout under way, with the history of what was promoted and rolled out.
int ListOriginFolder(const std::filesystem::path& root, const std::string& packageName);

}  // namespace hotlaunch::tools

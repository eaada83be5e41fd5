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

/// Starts or changes a staged rollout of the version whose signed record is recordText, replacing
/// the version in place, to percent of installs: "<package>.rollout" signed with the secret key,
/// and a history line. Returns why it could not.
[[nodiscard]] base::Status WriteRollout(const std::filesystem::path& root, const std::string& packageName,
                                        const std::string& replaces, const std::string& recordText, int percent,
                                        const std::string& secretKeyPem, const std::string& historyLine);

/// A staged rollout made ready before anything changes, written once the new version's files are
/// in place.
struct PlannedRollout {
  std::string text;  // the signed "<package>.rollout"
  std::string historyLine;
};
/// What `publish --rollout` checks and signs before it uploads: the rollout of the pack output's
/// record (signed again, never issued before the origin's record) replacing the version the origin
/// has in place, signed with the secret key file. Fails with the reason (a sentence per problem,
/// one a line).
[[nodiscard]] base::Result<PlannedRollout> PlanRollout(const std::filesystem::path& root,
                                                       const std::string& packageName, const std::string& recordText,
                                                       int percent, const std::string& secretKeyFile);
/// Puts a planned rollout in place and notes it in the history.
[[nodiscard]] base::Status PutRollout(const std::filesystem::path& root, const std::string& packageName,
                                      const PlannedRollout& rollout);

/// What `hotlaunch refresh` adds for a folder with a rollout under way: the new version's record
/// inside it signed again, never issued before the version in place's (just refreshed) record, so
/// that neither expires while the rollout waits. Nothing to do without a rollout; fails with why.
[[nodiscard]] base::Status RefreshRollout(const std::filesystem::path& root, const std::string& packageName,
                                          const std::string& secretKeyPem, std::chrono::seconds lifetime);

/// Prints "hotlaunch VERB: problem: TEXT" for each problem and gives the exit code 1.
int ReportProblems(const char* verb, const std::vector<std::string>& problems);

/// Seconds since 1970 now.
std::int64_t NowSeconds();

/// Whether a path is a folder that holds a package's version file (the package's, or any when
/// packageName is empty): what `hotlaunch ls` lists as an origin.
bool IsOriginFolder(const std::filesystem::path& path, const std::string& packageName);

/// `hotlaunch ls ORIGIN`: the versions of the package in an origin folder by sequence, the one in
/// place and a rollout under way, with the history of what was promoted and rolled out.
int ListOriginFolder(const std::filesystem::path& root, const std::string& packageName);

}  // namespace hotlaunch::tools

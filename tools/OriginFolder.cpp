/*
 * Reads an origin folder into one picture of a package and writes small files back into it.
 * ReadOriginFolder collects the signed record, the manifests with their signatures and the
 * rollout, and yields either the whole folder or a list of problems. AudienceOf turns that picture
 * into the terms a publication must meet, and CheckPlannedPublication tests planned files, laid
 * over the folder, against them. Writes go through PutOriginFile, which renames a finished
 * temporary file into place. ListOriginFolder reads without a key, for display only.
 */
#include "tools/OriginFolder.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <variant>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Text.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/trust/KeyRotation.h>
#include <hotlaunch/platform/package/trust/PublisherKeySet.h>
#include "tools/KeyFile.h"
#include "tools/ModuleCheck.h"
#include "tools/Report.h"

namespace hotlaunch::tools {

namespace fs = std::filesystem;

namespace {

/// The temporary prefix publish uses and removes when a killed run left a file behind.
constexpr std::string_view TEMPORARY_PREFIX = ".hotlaunch-publish-";
constexpr std::size_t MAX_SMALL_FILE_BYTES = 64 * 1024;
constexpr std::size_t MAX_MANIFEST_BYTES = 64 * 1024 * 1024;
// AppendHistory trims the file to half of this, 524,288 bytes, so a history it wrote stays within
// the reading limit.
constexpr std::size_t MAX_HISTORY_BYTES = 1 << 20;

/// A small file of the folder, none when it is absent; a problem when it cannot be read or is
/// larger than maxBytes.
std::optional<std::string> ReadIfThere(const fs::path& path, std::size_t maxBytes, std::vector<std::string>& problems) {
  // An empty result has two meanings, absent and unreadable; only a new entry in problems tells
  // them apart.
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  const auto size = fs::file_size(path, ec);
  if (ec || size > maxBytes) {
    problems.push_back("cannot read " + path.string() + (ec ? ": " + ec.message() : ": larger than expected"));
    return std::nullopt;
  }
  auto bytes = base::files::ReadAll(path);
  if (!bytes) {
    problems.push_back(bytes.ErrorText());
    return std::nullopt;
  }
  return std::move(*bytes);
}

}  // namespace

// Covers more than the version in place: with the record at 7, a manifest at 9 and a rollout at 8
// the result is 9. An origin with none of them gives 0.
std::uint64_t OriginFolder::HighestSequence() const {
  std::uint64_t highest = record ? record->sequence : 0;
  for (const auto& [name, version] : versions) highest = std::max(highest, version.manifest->sequence);
  if (rollout) highest = std::max(highest, rollout->record.sequence);
  return highest;
}

const OriginFolder::Version* OriginFolder::Find(const std::string& version) const {
  const auto found = versions.find(version);
  return found == versions.end() ? nullptr : &found->second;
}

// Problems are collected rather than returned one at a time, so one run shows as many as it can.
// Only a missing folder or a package name that cannot be settled returns at once.
std::variant<OriginFolder, std::vector<std::string>> ReadOriginFolder(const fs::path& root, std::string packageName,
                                                                      const std::string& publicKey) {
  std::vector<std::string> problems;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return std::vector<std::string>{root.string() + " is not an origin folder"};
  if (packageName.empty()) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root, ec)) {
      if (entry.path().extension() == ".version") names.push_back(entry.path().stem().string());
    }
    if (names.size() != 1) {
      return std::vector<std::string>{root.string() + (names.empty()
                                                           ? " holds no version file: is it an origin?"
                                                           : " holds several packages: choose one with --package")};
    }
    packageName = names.front();
  }
  // The name goes into file paths from here on, so its form is checked first.
  if (auto checked = package::CheckPackageName(packageName); !checked)
    return std::vector<std::string>{checked.ErrorText()};
  OriginFolder origin;
  origin.root = root;
  origin.packageName = packageName;
  origin.publicKey = publicKey;

  if (auto retired = RetiredKeyProblem(root, packageName, publicKey)) problems.push_back(*retired);
  const auto versionFile = ReadIfThere(root / package::PackageLayout::VersionFileName(packageName), 256, problems);
  const auto recordFile = ReadIfThere(root / package::PackageLayout::VersionRecordFileName(packageName),
                                      package::MAX_VERSION_RECORD_BYTES, problems);
  // The signed record decides which version is current; the plain version file is used only when
  // no record could be read. A record that fails its check leaves current empty and adds a
  // problem.
  if (recordFile) {
    auto record = package::VersionRecord::Parse(*recordFile, publicKey);
    if (!record) {
      problems.push_back("the origin's " + package::PackageLayout::VersionRecordFileName(packageName) +
                         " does not verify under this key: " + record.ErrorText());
    } else {
      origin.record = std::move(*record);
      origin.current = origin.record->packageVersion;
    }
  } else if (versionFile) {
    origin.current = std::string(base::Trim(*versionFile));
  }
  // Said only when nothing else went wrong, since a record that fails to verify also leaves
  // current empty.
  if (origin.current.empty() && problems.empty()) {
    problems.push_back(root.string() + " has no version of " + packageName +
                       " in place (no version file): publish one first");
  }

  // The prefix alone proves little: game_ also starts the manifests of a package named game_extra,
  // so the names inside the manifest are compared below.
  const std::string prefix = packageName + "_";
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || entry.path().extension() != ".manifest") continue;
    auto bytes = ReadIfThere(entry.path(), MAX_MANIFEST_BYTES, problems);
    if (!bytes) continue;
    auto parsed = package::PackageManifest::Parse(*bytes);
    if (!parsed) {
      problems.push_back(entry.path().string() + ": " + parsed.ErrorText());
      continue;
    }
    if ((*parsed)->packageName != packageName ||
        name != package::PackageLayout::ManifestFileName(packageName, (*parsed)->packageVersion)) {
      continue;
    }
    OriginFolder::Version version;
    version.manifest = *parsed;
    version.bytes = std::move(*bytes);
    // An absent signature is not a problem here; the field just stays empty.
    version.signature = ReadIfThere(
        root / package::PackageLayout::SignatureFileName(packageName, (*parsed)->packageVersion), 4096, problems);
    origin.versions.emplace((*parsed)->packageVersion, std::move(version));
  }
  if (const auto rollout =
          ReadIfThere(root / package::RolloutFileName(packageName), package::MAX_ROLLOUT_BYTES, problems)) {
    auto parsed = package::RolloutRecord::Parse(*rollout, package::PublisherKeySet({publicKey}));
    if (!parsed) {
      problems.push_back("the origin's " + package::RolloutFileName(packageName) +
                         " does not verify under this key: " + parsed.ErrorText());
    } else {
      origin.rollout = std::move(*parsed);
    }
  }
  // One problem is enough to withhold the folder, so callers do not act on half of it.
  if (!problems.empty()) return problems;
  return origin;
}

std::variant<OriginFolder, std::vector<std::string>> ReadOriginFolderUnder(const fs::path& root,
                                                                           std::string packageName,
                                                                           const std::string& secretKeyPem) {
  // Deriving the public key from the secret means the origin's records are checked against the
  // very key the caller holds.
  auto publicKey = base::Ed25519::PublicKeyOf(secretKeyPem);
  if (!publicKey) return std::vector<std::string>{publicKey.ErrorText()};
  return ReadOriginFolder(root, std::move(packageName), *publicKey);
}

// The int alternative is the verb's exit code; the reason has been reported by the time it is
// returned.
std::variant<KeyedOrigin, int> OpenKeyedOrigin(const char* verb, const fs::path& root, const std::string& packageName,
                                               const std::string& secretKeyFile) {
  auto secret = ReadSecretKeyFile(secretKeyFile);
  if (!secret) return 1;
  auto read = ReadOriginFolderUnder(root, packageName, *secret);
  if (auto* problems = std::get_if<std::vector<std::string>>(&read)) return ReportProblems(verb, *problems);
  return KeyedOrigin{std::move(*secret), std::move(std::get<OriginFolder>(read))};
}

std::optional<std::string> RetiredKeyProblem(const fs::path& root, const std::string& packageName,
                                             const std::string& publicKey) {
  std::vector<std::string> problems;
  const auto text =
      ReadIfThere(root / package::KeyRotationsFileName(packageName), package::MAX_KEY_CHAIN_BYTES, problems);
  // The list is local, so a read failure comes back as the answer and the caller records it once.
  if (!problems.empty()) return problems.front();
  if (!text || publicKey.empty()) return std::nullopt;
  auto chain = package::KeyRotation::ParseChain(*text);
  if (!chain) return "the origin's " + package::KeyRotationsFileName(packageName) + " is damaged: " + chain.ErrorText();
  for (const package::KeyRotation& rotation : *chain) {
    // Only the replaced side counts: in a chain A to B to C, keys A and B are reported and C
    // passes.
    if (rotation.oldKey == publicKey) {
      return "publisher key " + package::KeyTag(publicKey) + " was replaced by " + package::KeyTag(rotation.newKey) +
             " in the origin's " + package::KeyRotationsFileName(packageName) +
             ": clients that read it refuse what the old key signs; sign with the new key";
    }
  }
  return std::nullopt;
}

// A planned file hides the folder's file of the same name, so the rules see the origin as it would
// be after the writes. The size limit holds for both sources.
base::Result<std::string> PlannedOriginFiles::ReadSmall(const std::string& name, std::size_t maxBytes) {
  if (const auto found = planned_.find(name); found != planned_.end()) {
    if (found->second.size() > maxBytes) return base::Error{"larger than " + std::to_string(maxBytes) + " bytes"};
    return found->second;
  }
  return folder_.ReadSmall(name, maxBytes);
}

// Forms are looked up in the folder alone, so the package's files must be there before a planned
// publication is checked.
std::vector<std::string> PlannedOriginFiles::CheckForms(const std::vector<package::StoredFormCheck>& forms) {
  return folder_.CheckForms(forms);
}

std::string PlannedOriginFiles::Where(const std::string& name) const { return (root_ / name).string(); }

package::PublicationAudience AudienceOf(const std::string& packageName, const std::string& publicKey,
                                        const std::optional<HeldVersion>& held) {
  package::PublicationAudience audience;
  audience.packageName = packageName;
  audience.publisherKey = publicKey;
  audience.now = NowSeconds();
  // Without a publisher key there is nothing to verify the module against, so no check is set.
  if (!publicKey.empty()) audience.moduleCheck = ClientModuleCheck(publicKey);
  if (held) {
    audience.scope = held->scope;
    audience.scopeSource = "(the scope of version " + held->version + ", which the origin publishes)";
    audience.sequenceAbove = held->sequence;
    audience.sequenceHolder = held->version;
    audience.sequenceSource = "the origin's current sequence";
    if (held->issued) audience.issuedNotBefore = *held->issued;
  }
  return audience;
}

package::PublicationAudience AudienceOf(const OriginFolder& origin) {
  // Filled only from a signed record. An origin known just by its version file sets no bounds on
  // scope, sequence or issue time.
  std::optional<HeldVersion> held;
  if (origin.record) {
    held = HeldVersion{origin.current, origin.record->scope, origin.record->sequence, origin.record->issued};
  }
  return AudienceOf(origin.packageName, origin.publicKey, held);
}

std::vector<std::string> CheckPlannedPublication(PlannedOriginFiles& files, const OriginFolder& origin) {
  std::vector<std::string> problems;
  const package::PublicationCheck check = package::CheckPublication(files, AudienceOf(origin));
  for (const package::PublicationProblem& problem : check.problems) problems.push_back(problem.text);
  return problems;
}

base::Status PutOriginFile(const fs::path& root, const std::string& name, std::string_view bytes) {
  // Equal content returns before any write, so a repeated call leaves the file untouched.
  if (base::files::ReadAll(root / name) == std::string(bytes)) return {};
  // The temporary sits in the same folder because rename replaces a file in one step only within
  // one file system; readers see the old bytes or the new ones.
  const fs::path temporary = root / TemporaryName(name);
  if (auto written = base::files::WriteAtomically(temporary, bytes); !written) return written;
  std::error_code ec;
  fs::rename(temporary, root / name, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return base::Error{"cannot rename onto " + (root / name).string() + ": " + ec.message()};
  }
  return base::files::SyncDirectory(root);
}

std::string TemporaryName(const std::string& name) {
  // For game.version and process 42 this gives .hotlaunch-publish-game.version.42. The process
  // number keeps two runs apart, and the prefix is what RemoveLeftovers looks for.
  return std::string(TEMPORARY_PREFIX) + name + "." + std::to_string(::getpid());
}

// The process number is not looked at, so temporaries of a run still going would be removed too;
// call it only when no other run is writing.
void RemoveLeftovers(const fs::path& root) {
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(TEMPORARY_PREFIX)) {
      // A separate error code, because the loop ends once ec is set; one file that cannot be
      // removed does not stop the others.
      std::error_code removed;
      fs::remove(it->path(), removed);
    }
  }
}

std::string HistoryFileName(const std::string& packageName) { return packageName + ".history"; }

// Reads the whole history, adds a line stamped with the time and rewrites the file. Trimming cuts
// at line ends: lines a, bb and ccc lose a first, then bb, until the text fits half the limit. The
// line must hold no newline, or it would read back as two entries.
base::Status AppendHistory(const fs::path& root, const std::string& packageName, const std::string& line) {
  std::vector<std::string> problems;
  std::string text = ReadIfThere(root / HistoryFileName(packageName), MAX_HISTORY_BYTES, problems).value_or("");
  if (!problems.empty()) return base::Error{problems.front()};
  // The oldest lines give way when the history grows past its limit.
  text += std::to_string(NowSeconds()) + "\t" + line + "\n";
  while (text.size() > MAX_HISTORY_BYTES / 2) text.erase(0, text.find('\n') + 1);
  return PutOriginFile(root, HistoryFileName(packageName), text);
}

MissingFiles FindMissingFiles(const fs::path& root, const package::PackageManifest& manifest) {
  MissingFiles missing;
  std::error_code ec;
  // Compares sizes, not content: a file of 100 bytes of which 60 arrived counts as missing, and so
  // does one whose size cannot be read.
  auto present = [&](const std::string& name, std::int64_t size) {
    const auto found = fs::file_size(root / name, ec);
    return !ec && static_cast<std::int64_t>(found) == size;
  };
  for (const package::ManifestFile& file : manifest.files) {
    if (!present(file.fileName, file.size)) missing.plain.push_back(file.fileName);
    if (!file.storedName.empty() && !present(file.storedName, file.storedSize))
      missing.forms.push_back(file.storedName);
    for (const package::ManifestDelta& delta : file.deltas) {
      if (!present(delta.name, delta.size)) missing.forms.push_back(delta.name);
    }
  }
  return missing;
}

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool IsOriginFolder(const fs::path& path, const std::string& packageName) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return false;
  if (!packageName.empty()) return fs::exists(path / package::PackageLayout::VersionFileName(packageName), ec);
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".version") return true;
  }
  return false;
}

int ListOriginFolder(const fs::path& root, const std::string& packageName) {
  // Listing needs no key: the record is shown as the folder holds it.
  std::vector<std::string> problems;
  std::string name = packageName;
  std::error_code ec;
  if (name.empty()) {
    for (const auto& entry : fs::directory_iterator(root, ec)) {
      if (entry.path().extension() == ".version") name = entry.path().stem().string();
    }
  }
  if (name.empty()) return ReportProblems("ls", {root.string() + " holds no version file: is it an origin?"});
  // Trim gives a view into a temporary, so the text is copied within this statement.
  const std::string current(
      base::Trim(ReadIfThere(root / package::PackageLayout::VersionFileName(name), 256, problems).value_or("")));
  std::vector<std::pair<std::uint64_t, std::string>> versions;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    const std::string file = entry.path().filename().string();
    if (!file.starts_with(name + "_") || entry.path().extension() != ".manifest") continue;
    auto bytes = ReadIfThere(entry.path(), MAX_MANIFEST_BYTES, problems);
    // A failed read is already in problems, so the error made here carries no text and serves only
    // to skip the entry.
    auto parsed =
        bytes ? package::PackageManifest::Parse(*bytes) : package::PackageManifest::ParseResult(base::Error{""});
    if (parsed) versions.emplace_back((*parsed)->sequence, (*parsed)->packageVersion);
  }
  std::sort(versions.begin(), versions.end());
  std::string rolloutLine;
  if (auto rollout = ReadIfThere(root / package::RolloutFileName(name), package::MAX_ROLLOUT_BYTES, problems)) {
    // Shown as it stands; clients check its signature.
    for (std::string_view rest = *rollout; !rest.empty();) {
      // The last line may lack its newline: end is then npos, substr takes the rest, and the
      // prefix removal below empties the view, which ends the loop.
      const auto end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      if (line.starts_with("version ") || line.starts_with("replaces ") || line.starts_with("share ")) {
        rolloutLine += (rolloutLine.empty() ? "" : " ") + std::string(line);
      }
      if (line.starts_with("record ")) break;
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
  }
  for (const auto& [sequence, version] : versions) {
    std::printf("%s\t%llu%s\n", version.c_str(), static_cast<unsigned long long>(sequence),
                version == current ? "\tcurrent" : "");
  }
  if (!rolloutLine.empty()) std::printf("rollout\t%s\n", rolloutLine.c_str());
  if (auto history = ReadIfThere(root / HistoryFileName(name), MAX_HISTORY_BYTES, problems)) {
    for (std::string_view rest = *history; !rest.empty();) {
      const auto end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      const auto tab = line.find('\t');
      std::int64_t when = 0;
      // A stamp that is not a number leaves when at 0 instead of ending the listing.
      try {
        when = std::stoll(std::string(line.substr(0, tab)));
      } catch (const std::exception&) {
      }
      if (tab != std::string_view::npos) {
        // The view has no terminating zero, so its length is passed along. For 100, a tab and abc,
        // the tab is at 3 and the size is 7, giving 7 - 3 - 1 = 3 characters from offset 4.
        std::printf("history\t%s\t%.*s\n", package::UtcText(when).c_str(), static_cast<int>(line.size() - tab - 1),
                    line.data() + tab + 1);
      }
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
  }
  for (const std::string& problem : problems) std::fprintf(stderr, "hotlaunch ls: problem: %s\n", problem.c_str());
  std::fprintf(stderr, "%s in %s: %zu versions, %s in place\n", name.c_str(), root.c_str(), versions.size(),
               current.empty() ? "none" : current.c_str());
  // The listing is printed even when problems were noted; the exit code then tells scripts about
  // them.
  return problems.empty() ? 0 : 1;
}

}  // namespace hotlaunch::tools

// `hotlaunch publish`: a pack output copied into a CDN origin folder in an order that keeps the
// origin serving one complete version at every moment.

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/base/Text.h>
#include <hotlaunch/platform/package/forms/StoredManifest.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/manifest/PackageManifest.h>
#include <hotlaunch/platform/package/publication/PublicationRules.h>
#include <hotlaunch/platform/package/trust/VersionRecord.h>
#include "tools/Commands.h"
#include "tools/KeyFile.h"
#include "tools/ModuleCheck.h"
#include "tools/OriginFolder.h"
#include "tools/Report.h"

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;

/// Temporary names of this verb in the origin; a killed run's leftovers are removed by the next.
constexpr std::string_view TEMPORARY_PREFIX = ".hotlaunch-publish-";

struct PublishArguments {
  fs::path from;
  fs::path to;
  std::string package;
  std::optional<int> keep;
  std::string key;
  bool allowUnsigned = false;
  std::string scope;
  bool noModule = false;
  bool dryRun = false;
  bool json = false;
  std::optional<int> rollout;
  std::string rolloutKeyFile;
};

struct Counts {
  std::size_t copied = 0;
  std::size_t skipped = 0;
  std::int64_t copiedBytes = 0;
  std::size_t removed = 0;
};

std::string Errno(const std::string& what, const fs::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

/// Whether path holds a file of this size and SHA-256.
bool Holds(const fs::path& path, std::int64_t size, const std::string& sha256Hex) {
  const auto digest = base::HashFile(path);
  return digest && static_cast<std::int64_t>(digest->size) == size && base::ToHex(digest->sha256) == sha256Hex;
}

/// Copies from to a temporary name in folder, synced, and renames it onto name. When expected is
/// given, the copy's bytes must have that SHA-256 (a damaged pack output is never published).
std::optional<std::string> CopyInto(const fs::path& from, const fs::path& folder, const std::string& name,
                                    const std::optional<std::string>& expectedSha256) {
  const fs::path target = folder / name;
  const fs::path temporary = folder / (std::string(TEMPORARY_PREFIX) + name + "." + std::to_string(::getpid()));
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Errno("cannot open", from);
  const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    return Errno("cannot create", temporary);
  }
  auto fail = [&](std::string error) {
    ::close(in);
    ::close(out);
    ::unlink(temporary.c_str());
    return std::optional<std::string>(std::move(error));
  };
  base::Sha256 hash;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(Errno("cannot read", from));
    if (got == 0) break;
    hash.Update(buffer.data(), static_cast<std::size_t>(got));
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return fail(Errno("cannot write", temporary));
      done += put;
    }
  }
  if (expectedSha256 && base::ToHex(hash.Finish()) != *expectedSha256) {
    return fail(from.string() + " does not match its manifest (its SHA-256 differs): pack again");
  }
  if (::fsync(out) != 0) return fail(Errno("cannot sync", temporary));
  ::close(in);
  ::close(out);
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const auto error = Errno("cannot rename onto", target);
    ::unlink(temporary.c_str());
    return error;
  }
  return std::nullopt;
}

/// A small file (manifest, signature, version record, version file) put in place unless it already holds these bytes.
std::optional<std::string> PutSmall(const fs::path& folder, const std::string& name, const std::string& bytes,
                                    Counts& counts) {
  if (auto held = package::ReadBoundedFile(folder / name, bytes.size()); held && *held == bytes) {
    ++counts.skipped;
    return std::nullopt;
  }
  const fs::path temporary = folder / (std::string(TEMPORARY_PREFIX) + name + "." + std::to_string(::getpid()));
  if (auto error = base::ErrorOf(base::files::WriteAtomically(temporary, bytes))) return error;
  if (::rename(temporary.c_str(), (folder / name).c_str()) != 0) return Errno("cannot rename onto", folder / name);
  ++counts.copied;
  return base::ErrorOf(base::files::SyncDirectory(folder));
}

/// The package of the pack output: the one with a version file there, or the one asked for.
std::optional<std::string> FindPackage(const fs::path& from, const std::string& asked, std::string& error) {
  if (!asked.empty()) return asked;
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(from, ec)) {
    if (entry.path().extension() == ".version") names.push_back(entry.path().stem().string());
  }
  if (names.size() == 1) return names.front();
  error = names.empty() ? from.string() + " holds no version file: is it a pack output?"
                        : from.string() + " holds several packages: choose one with --package";
  return std::nullopt;
}

/// What the origin publishes now, as its clients see it.
struct OriginState {
  std::string version;  // empty: nothing published yet
  std::shared_ptr<const package::PackageManifest> manifest;
  std::optional<package::VersionRecord> record;
};

/// Reads the origin's current publication: the version its signed record names (or, without a
/// key or a record that verifies, its version file) and that version's manifest.
OriginState ReadOrigin(const fs::path& origin, const std::string& packageName, const std::string& key) {
  OriginState state;
  if (!key.empty()) {
    if (auto text = package::ReadBoundedFile(origin / package::PackageLayout::VersionRecordFileName(packageName),
                                             package::MAX_VERSION_RECORD_BYTES)) {
      if (auto parsed = package::VersionRecord::Parse(*text, key)) {
        state.record = *parsed;
        state.version = parsed->packageVersion;
      }
    }
  }
  if (state.version.empty()) {
    // Clients with a key took only what the key signed: an unsigned publication binds them to nothing.
    if (auto text = package::ReadBoundedFile(origin / package::PackageLayout::VersionFileName(packageName),
                                             package::MAX_PUBLISHED_VERSION_BYTES)) {
      std::string version(base::Trim(*text));
      if (package::CheckPackageVersion(version)) state.version = std::move(version);
    }
  }
  if (state.version.empty()) return state;
  if (auto bytes =
          package::ReadBoundedFile(origin / package::PackageLayout::ManifestFileName(packageName, state.version),
                                   package::MAX_PUBLISHED_MANIFEST_BYTES)) {
    auto signature =
        package::ReadBoundedFile(origin / package::PackageLayout::SignatureFileName(packageName, state.version),
                                 package::MAX_PUBLISHED_SIGNATURE_BYTES);
    const bool signedByKey = signature && package::VerifyManifestSignature(key, *bytes, *signature);
    if (key.empty() || state.record || signedByKey) state.manifest = package::PackageManifest::Parse(*bytes).manifest;
  }
  if (!state.manifest) state.version.clear();
  return state;
}

/// A manifest of the origin, with its version and file.
struct OriginManifest {
  std::string version;
  std::shared_ptr<const package::PackageManifest> manifest;
  fs::path file;
};

/// One file to put on the origin, in the order of the plan.
struct Upload {
  std::string name;
  fs::path source;
  std::int64_t size = 0;
  std::optional<std::string> sha256Hex;  // plain content files: checked while copied
  std::optional<std::string> bytes;      // the small files, put whole
};

/// Whether the origin holds a file of exactly this size (and, when given, SHA-256).
bool OriginHolds(const fs::path& path, std::int64_t size, const std::optional<std::string>& sha256Hex,
                 const fs::path& source) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return false;
  const auto held = fs::file_size(path, ec);
  if (ec || static_cast<std::int64_t>(held) != size) return false;
  if (sha256Hex) return Holds(path, size, *sha256Hex);
  auto ours = base::HashFile(source);
  auto theirs = base::HashFile(path);
  return ours && theirs && ours->sha256 == theirs->sha256;
}

/// Every name a manifest makes the origin serve: its files in every stored form.
std::set<std::string> NamesOf(const package::PackageManifest& manifest) {
  std::set<std::string> names;
  for (const package::StoredFormCheck& form : package::FormsOf(manifest)) names.insert(form.name);
  return names;
}

/// Removes every version of the package but the keep newest (by sequence) and the one clients
/// take now, manifests and signatures first, then every stored form of their files that no
/// remaining manifest of any package names.
std::optional<std::string> KeepNewest(const fs::path& origin, const std::string& packageName,
                                      const std::string& current, int keep, Counts& counts,
                                      std::vector<std::string>& removedNames) {
  std::vector<OriginManifest> ours;
  std::vector<std::shared_ptr<const package::PackageManifest>> others;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(origin, ec)) {
    if (entry.path().extension() != ".manifest") continue;
    auto bytes = package::ReadBoundedFile(entry.path(), package::MAX_PUBLISHED_MANIFEST_BYTES);
    auto parsed = bytes ? package::PackageManifest::Parse(*bytes) : package::PackageManifest::ParseResult{};
    if (!parsed.manifest) {
      // Without its list nothing can be known to be unused: clean nothing.
      return "cannot read " + entry.path().string() + " (" + (bytes ? parsed.error : bytes.ErrorText()) +
             "); nothing was removed";
    }
    if (parsed.manifest->packageName == packageName &&
        entry.path().filename() ==
            package::PackageLayout::ManifestFileName(packageName, parsed.manifest->packageVersion)) {
      ours.push_back({parsed.manifest->packageVersion, parsed.manifest, entry.path()});
    } else {
      others.push_back(parsed.manifest);
    }
  }
  std::sort(ours.begin(), ours.end(), [](const OriginManifest& a, const OriginManifest& b) {
    return a.manifest->sequence != b.manifest->sequence ? a.manifest->sequence > b.manifest->sequence
                                                        : a.version > b.version;
  });
  std::set<std::string> named;
  auto name = [&named](const package::PackageManifest& manifest) { named.merge(NamesOf(manifest)); };
  for (const auto& manifest : others) name(*manifest);
  std::vector<const OriginManifest*> removed;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    if (static_cast<int>(i) < keep || ours[i].version == current) {
      name(*ours[i].manifest);
    } else {
      removed.push_back(&ours[i]);
    }
  }
  // Manifests first, so no client starts on a version whose files are going.
  for (const OriginManifest* gone : removed) {
    const std::string signature = package::PackageLayout::SignatureFileName(packageName, gone->version);
    if (fs::remove(origin / signature, ec)) removedNames.push_back(signature);
    const std::string stored = package::StoredManifestFileName(gone->file.filename().string());
    if (fs::remove(origin / stored, ec)) removedNames.push_back(stored);
    if (!fs::remove(gone->file, ec) && ec) return "cannot remove " + gone->file.string() + ": " + ec.message();
    removedNames.push_back(gone->file.filename().string());
    ++counts.removed;
  }
  if (auto error = base::ErrorOf(base::files::SyncDirectory(origin))) return error;
  for (const OriginManifest* gone : removed) {
    for (const std::string& form : NamesOf(*gone->manifest)) {
      if (named.contains(form)) continue;
      if (fs::remove(origin / form, ec)) {
        ++counts.removed;
        removedNames.push_back(form);
      }
      named.insert(form);  // once
    }
  }
  return base::ErrorOf(base::files::SyncDirectory(origin));
}

std::string JsonNames(const std::vector<std::string>& names) {
  std::string out = "[";
  for (const std::string& name : names) out += (out.size() > 1 ? "," : "") + tools::JsonString(name);
  return out + "]";
}

int RunPublish(const PublishArguments& args) {
  std::vector<package::PublicationProblem> problems;
  std::string reportedPackage = args.package;
  auto finish = [&](const std::string& version, std::uint64_t sequence, const std::vector<std::string>& uploads,
                    const std::vector<std::string>& removed, const std::string& summary) {
    if (args.json) {
      tools::JsonObject result;
      result.Text("verb", "publish")
          .Boolean("ok", problems.empty())
          .Boolean("dryRun", args.dryRun)
          .Text("package", reportedPackage)
          .Text("version", version)
          .Number("sequence", static_cast<long long>(sequence))
          .Raw("uploads", JsonNames(uploads))
          .Raw("removed", JsonNames(removed))
          .Raw("problems", tools::ProblemsJson(problems));
      std::printf("%s\n", result.Finish().c_str());
    } else if (!problems.empty()) {
      tools::PrintProblems(problems);
      std::fprintf(stderr, "hotlaunch publish: %zu problem%s; the origin %s is unchanged\n", problems.size(),
                   problems.size() == 1 ? "" : "s", args.to.c_str());
    } else {
      std::printf("%s\n", summary.c_str());
    }
    return problems.empty() ? 0 : 1;
  };
  auto fail = [&](package::PublicationRule rule, const std::string& error) {
    problems.push_back({rule, error});
    return finish("", 0, {}, {}, "");
  };
  if (args.key.empty() && !args.allowUnsigned) {
    std::fprintf(stderr,
                 "hotlaunch publish: give --key PUBLIC_KEY (the key clients carry), or --allow-unsigned for "
                 "clients without one\n");
    return 2;
  }
  std::string key;
  if (!args.key.empty()) {
    auto read = tools::ReadPublicKey(args.key);
    if (!read) return 2;
    key = *read;
  }
  if (!args.scope.empty()) {
    if (auto checked = package::CheckScope(args.scope); !checked) {
      std::fprintf(stderr, "hotlaunch publish: --scope: %s\n", checked.ErrorText().c_str());
      return 2;
    }
  }
  std::string error;
  const auto packageName = FindPackage(args.from, args.package, error);
  if (!packageName) return fail(package::PublicationRule::Read, error);
  reportedPackage = *packageName;
  std::error_code ec;
  const bool originExists = fs::exists(args.to, ec);
  if (originExists && !fs::is_directory(args.to, ec)) {
    return fail(package::PublicationRule::Read, args.to.string() + " is not a folder");
  }

  // What clients of the origin hold now: the publication must rise above it, for their scope.
  const OriginState current = originExists ? ReadOrigin(args.to, *packageName, key) : OriginState{};
  package::PublicationAudience audience;
  audience.packageName = *packageName;
  audience.publisherKey = key;
  audience.now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  audience.moduleRequired = !args.noModule;
  if (!key.empty()) audience.moduleCheck = tools::ClientModuleCheck(key);
  if (!args.scope.empty()) {
    audience.scope = args.scope;
    audience.scopeSource = "(--scope)";
  } else if (current.manifest) {
    audience.scope = current.manifest->scope;
    audience.scopeSource = "(the scope of version " + current.version + ", which the origin publishes)";
  } else {
    std::error_code absolute;
    audience.scope = package::ScopeOfContentFolder(fs::absolute(args.to, absolute));
    audience.scopeSource = "(the scope the origin's path stands for)";
  }
  if (current.manifest) {
    audience.sequenceAbove = current.manifest->sequence;
    audience.sequenceHolder = current.version;
    audience.sequenceSource = "the origin's current sequence";
  }
  if (current.record) audience.issuedNotBefore = current.record->issued;

  package::FolderPublicationFiles files(args.from, {args.to});
  package::PublicationCheck check = package::CheckPublication(files, audience);
  problems = std::move(check.problems);
  if (auto retired = tools::RetiredKeyProblem(args.to, *packageName, key)) {
    problems.push_back({package::PublicationRule::Signature, *retired});
  }
  for (const std::string& warning : check.warnings) {
    std::fprintf(stderr, "hotlaunch publish: warning: %s\n", tools::Printable(warning).c_str());
  }
  if (!check.manifest) return finish(check.version, 0, {}, {}, "");
  const package::PackageManifest& manifest = *check.manifest;
  const std::string& version = check.version;
  const std::string manifestName = package::PackageLayout::ManifestFileName(*packageName, version);
  const std::string signatureName = package::PackageLayout::SignatureFileName(*packageName, version);
  const std::string recordName = package::PackageLayout::VersionRecordFileName(*packageName);
  const std::string versionName = package::PackageLayout::VersionFileName(*packageName);

  // A published name never changes its bytes: neither the version's manifest and signature nor a
  // stored form that clients of a published version may be downloading.
  auto immutable = [&](const std::string& name, const std::string& bytes) {
    auto held = package::ReadBoundedFile(args.to / name, package::MAX_PUBLISHED_MANIFEST_BYTES);
    if (held && *held != bytes) {
      problems.push_back({package::PublicationRule::Immutable,
                          (args.to / name).string() + " is published already with other bytes: version " + version +
                              " was published with other content, and clients that hold it keep it; publish the new "
                              "content as a new version"});
    }
  };
  immutable(manifestName, *check.manifestBytes);
  const std::string storedManifestName = package::StoredManifestFileName(manifestName);
  if (check.storedManifestBytes) immutable(storedManifestName, *check.storedManifestBytes);
  if (check.signatureBytes) immutable(signatureName, *check.signatureBytes);

  // The plan: every form of every file, then signature and manifest, then record and version file.
  std::vector<Upload> plan;
  std::size_t skipped = 0;
  for (const package::StoredFormCheck& form : package::FormsOf(manifest)) {
    Upload upload;
    upload.name = form.name;
    upload.source = args.from / form.name;
    upload.size = form.size;
    if (form.kind == package::StoredFormCheck::Kind::Plain) upload.sha256Hex = base::ToHex(form.decodedSha256);
    const fs::path target = args.to / form.name;
    if (OriginHolds(target, upload.size, upload.sha256Hex, upload.source)) {
      ++skipped;
      continue;
    }
    if (form.kind != package::StoredFormCheck::Kind::Plain && fs::exists(fs::symlink_status(target, ec))) {
      const fs::path scratch = args.to.string() + ".hotlaunch-check-" + std::to_string(::getpid());
      std::optional<fs::path> base;
      if (!form.baseName.empty()) base = args.to / form.baseName;
      if (package::CheckFormFile(target, form, base, scratch)) {
        problems.push_back({package::PublicationRule::Immutable,
                            target.string() + " is published already as another stored form of the same file " +
                                "(packed at another level?): clients of the published versions download it; pack with "
                                "the level of before"});
      }
    }
    plan.push_back(std::move(upload));
  }
  auto small = [&](const std::string& name, const std::optional<std::string>& bytes) {
    if (!bytes) return;
    if (auto held = package::ReadBoundedFile(args.to / name, bytes->size()); held && *held == *bytes) {
      ++skipped;
      return;
    }
    Upload upload;
    upload.name = name;
    upload.bytes = bytes;
    upload.size = static_cast<std::int64_t>(bytes->size());
    plan.push_back(std::move(upload));
  };
  small(signatureName, check.signatureBytes);
  // The manifest's stored form before the manifest: a client that finds the manifest finds both.
  small(storedManifestName, check.storedManifestBytes);
  small(manifestName, check.manifestBytes);
  // Staged, the version in place stays: its record and version file are not replaced.
  std::optional<tools::PlannedRollout> rollout;
  if (args.rollout) {
    if (!check.recordBytes) {
      problems.push_back(
          {package::PublicationRule::Record, "--rollout needs the signed version record: pack with --key"});
    } else if (auto planned =
                   tools::PlanRollout(args.to, *packageName, *check.recordBytes, *args.rollout, args.rolloutKeyFile);
               !planned) {
      for (std::string_view rest = planned.ErrorText(); !rest.empty();) {
        const auto end = rest.find('\n');
        problems.push_back({package::PublicationRule::Record, std::string(rest.substr(0, end))});
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      }
    } else {
      rollout = std::move(*planned);
    }
  } else {
    small(recordName, check.recordBytes);
    small(versionName, check.versionFileBytes);
  }
  std::vector<std::string> uploadNames;
  std::int64_t uploadBytes = 0;
  for (const Upload& upload : plan) {
    uploadNames.push_back(upload.name);
    uploadBytes += upload.size;
  }
  if (!problems.empty()) return finish(version, manifest.sequence, {}, {}, "");

  if (args.dryRun) {
    if (!args.json) {
      for (const Upload& upload : plan)
        std::printf("would upload %s (%s)\n", upload.name.c_str(), cli::Bytes(upload.size).c_str());
    }
    return finish(version, manifest.sequence, uploadNames, {},
                  "dry run: publishing " + *packageName + " " + version + " to " + args.to.string() + " would upload " +
                      std::to_string(plan.size()) + " files (" + cli::Bytes(uploadBytes) + "), " +
                      std::to_string(skipped) + " already there; nothing was changed");
  }

  fs::create_directories(args.to, ec);
  if (ec) return fail(package::PublicationRule::Read, "cannot create " + args.to.string() + ": " + ec.message());
  // What a killed run left behind is no file of any version.
  for (const auto& entry : fs::directory_iterator(args.to, ec)) {
    if (entry.path().filename().string().starts_with(TEMPORARY_PREFIX)) fs::remove(entry.path(), ec);
  }
  // In the plan's order: each content form whole under its own name before anything names it;
  // the manifest and its signature, which name only files in place; then the signed record
  // (from here on clients with a key take the new version) and the version file last.
  Counts counts;
  counts.skipped = skipped;
  bool contentSynced = false;
  for (const Upload& upload : plan) {
    if (upload.bytes) {
      if (!contentSynced) {
        if (auto syncError = base::ErrorOf(base::files::SyncDirectory(args.to)))
          return fail(package::PublicationRule::Read, *syncError);
        contentSynced = true;
      }
      if (auto putError = PutSmall(args.to, upload.name, *upload.bytes, counts))
        return fail(package::PublicationRule::Read, *putError);
      continue;
    }
    if (auto copyError = CopyInto(upload.source, args.to, upload.name, upload.sha256Hex)) {
      return fail(package::PublicationRule::StoredForm, *copyError);
    }
    ++counts.copied;
    counts.copiedBytes += upload.size;
  }
  if (auto syncError = base::ErrorOf(base::files::SyncDirectory(args.to)))
    return fail(package::PublicationRule::Read, *syncError);
  std::vector<std::string> removedNames;
  // Staged: the rollout beside the version in place, which stays; clients take the new version by
  // their bucket, and `hotlaunch rollout` widens, finishes or halts it.
  if (rollout) {
    if (auto started = tools::PutRollout(args.to, *packageName, *rollout); !started) {
      return fail(package::PublicationRule::Read, started.ErrorText());
    }
  }
  if (args.keep) {
    if (auto keepError = KeepNewest(args.to, *packageName, version, *args.keep, counts, removedNames)) {
      return fail(package::PublicationRule::Read, *keepError);
    }
  }
  char summary[1024];
  std::snprintf(summary, sizeof summary,
                "published %s %s (sequence %llu) to %s%s: %zu files copied (%s), %zu already there, %zu removed%s",
                packageName->c_str(), version.c_str(), static_cast<unsigned long long>(manifest.sequence),
                args.to.c_str(),
                rollout ? (" as a rollout to " + std::to_string(*args.rollout) + "% of installs").c_str() : "",
                counts.copied, cli::Bytes(counts.copiedBytes).c_str(), counts.skipped, counts.removed,
                check.signatureBytes ? "" : " (unsigned)");
  return finish(version, manifest.sequence, uploadNames, removedNames, summary);
}

}  // namespace

cli::VerbMain SetUpPublish(CLI::App& verb) {
  auto args = std::make_shared<PublishArguments>();
  verb.add_option("--from", args->from, "a pack output folder")
      ->required()
      ->check(cli::Quiet(CLI::ExistingDirectory))
      ->type_name("PACK_OUTPUT");
  verb.add_option("--to", args->to, "the CDN origin folder the content server serves")
      ->required()
      ->type_name("ORIGIN_DIR");
  verb.add_option("--key", args->key,
                  "the publisher's public key that clients carry: the release is checked as they check it")
      ->type_name("PUBLIC_KEY_FILE|HEX");
  verb.add_flag("--allow-unsigned", args->allowUnsigned, "publish an unsigned package, for clients without a key");
  verb.add_option("--scope", args->scope,
                  "the tag and version folder clients ask for (default: the origin's published scope, or its path's "
                  ".../patch/TAG/FOLDER/...)")
      ->type_name("TAG/FOLDER");
  verb.add_option("--package", args->package, "the package, when the pack output holds several")->type_name("NAME");
  verb.add_option("--keep", args->keep,
                  "afterwards remove all but the N newest versions, with every stored form only they use")
      ->check(cli::Quiet(CLI::PositiveNumber))
      ->type_name("N");
  verb.add_flag("--no-module", args->noModule, "the package holds no game-logic module (packed with --no-module)");
  verb.add_flag("--dry-run", args->dryRun,
                "check everything and list what would be uploaded, in order; change nothing");
  verb.add_flag("--json", args->json, "print one JSON object with the result, the uploads and every problem, for CI");
  CLI::Option* rollout =
      verb.add_option("--rollout", args->rollout, "stage the version: only this share of installs takes it at first")
          ->check(cli::Quiet(CLI::Range(0, 100)))
          ->type_name("PERCENT");
  verb.add_option("--rollout-key", args->rolloutKeyFile, "the publisher's secret key, which signs the rollout")
      ->type_name("SECRET_KEY_FILE")
      ->needs(rollout);
  rollout->needs("--rollout-key");
  verb.footer(
      "Checks the pack output with the rules clients apply (signature, scope, sequence, record, module, every "
      "stored form) before it changes anything; on any problem it prints one \"problem:\" line each, exits 1 "
      "and leaves the origin as it was. With --rollout the version in place stays, and a share of installs "
      "takes the new one (see `hotlaunch rollout`).");
  return [args] { return RunPublish(*args); };
}

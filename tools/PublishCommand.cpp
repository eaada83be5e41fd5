// `hotlaunch publish`: a pack output copied into a CDN origin folder in an order that keeps the
// origin serving one complete version at every moment.

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/base/Text.h>
#include <hotlaunch/platform/package/forms/StoredManifest.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/manifest/PackageManifest.h>
#include <hotlaunch/platform/package/publication/PublicationRules.h>
#include <hotlaunch/platform/package/trust/VersionRecord.h>
#include "tools/Commands.h"
#include "tools/KeepNewest.h"
#include "tools/KeyFile.h"
#include "tools/OriginFolder.h"
#include "tools/OriginUpload.h"
#include "tools/Report.h"
#include "tools/StagedRollout.h"

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;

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
    if (key.empty() || state.record || signedByKey)
      state.manifest = package::PackageManifest::Parse(*bytes).ValueOr(nullptr);
  }
  if (!state.manifest) state.version.clear();
  return state;
}

/// One run of publish, carried through its steps: the key, what the check found, the plan of
/// uploads, what was done, and the problems that stop it.
struct PublishRun {
  explicit PublishRun(const PublishArguments& arguments) : args(arguments) {}

  const PublishArguments& args;
  std::string key;
  std::string packageName;
  std::vector<package::PublicationProblem> problems;
  package::PublicationCheck check;
  std::vector<tools::OriginUpload> plan;
  std::optional<tools::PlannedRollout> rollout;
  tools::UploadCounts counts;
  std::vector<std::string> removedNames;

  /// The end of the run: the summary, or the problems and an origin left unchanged (--json: one object).
  int Finish(const std::string& version, std::uint64_t sequence, const std::vector<std::string>& uploads,
             const std::string& summary) {
    tools::JsonObject json;
    if (args.json) {
      json.Text("verb", "publish")
          .Boolean("ok", problems.empty())
          .Boolean("dryRun", args.dryRun)
          .Text("package", packageName)
          .Text("version", version)
          .Number("sequence", static_cast<long long>(sequence))
          .Raw("uploads", tools::JsonStrings(uploads))
          .Raw("removed", tools::JsonStrings(removedNames));
    }
    return tools::FinishCheckedVerb("publish", problems, args.json ? &json : nullptr,
                                    "; the origin " + args.to.string() + " is unchanged", [&] { return summary; });
  }
  /// Ends the run on one problem.
  int Fail(package::PublicationRule rule, const std::string& error) {
    problems.push_back({rule, error});
    removedNames.clear();
    return Finish("", 0, {}, "");
  }
  /// The names of the plan's uploads, in order.
  std::vector<std::string> UploadNames() const {
    std::vector<std::string> names;
    for (const tools::OriginUpload& upload : plan) names.push_back(upload.name);
    return names;
  }
};

/// The key clients carry and the scope given: a usage error (exit 2) when either is wrong.
std::optional<int> TakeKeyAndScope(PublishRun& run) {
  const PublishArguments& args = run.args;
  if (args.key.empty() && !args.allowUnsigned) {
    std::fprintf(stderr,
                 "hotlaunch publish: give --key PUBLIC_KEY (the key clients carry), or --allow-unsigned for "
                 "clients without one\n");
    return 2;
  }
  if (!args.key.empty()) {
    auto read = tools::ReadPublicKey(args.key);
    if (!read) return 2;
    run.key = *read;
  }
  if (!args.scope.empty()) {
    if (auto checked = package::CheckScope(args.scope); !checked) {
      std::fprintf(stderr, "hotlaunch publish: --scope: %s\n", checked.ErrorText().c_str());
      return 2;
    }
  }
  return std::nullopt;
}

/// The rules the origin's clients apply, for the scope given, the one the origin publishes, or
/// the one its path stands for.
package::PublicationAudience AudienceFor(const PublishRun& run, const OriginState& current) {
  const PublishArguments& args = run.args;
  std::optional<tools::HeldVersion> held;
  if (current.manifest) {
    held = tools::HeldVersion{current.version, current.manifest->scope, current.manifest->sequence, std::nullopt};
    if (current.record) held->issued = current.record->issued;
  }
  package::PublicationAudience audience = tools::AudienceOf(run.packageName, run.key, held);
  audience.moduleRequired = !args.noModule;
  if (!args.scope.empty()) {
    audience.scope = args.scope;
    audience.scopeSource = "(--scope)";
  } else if (!held) {
    std::error_code absolute;
    audience.scope = package::ScopeOfContentFolder(fs::absolute(args.to, absolute));
    audience.scopeSource = "(the scope the origin's path stands for)";
  }
  return audience;
}

/// A published name never changes its bytes: neither the version's manifest and signature nor a
/// stored form that clients of a published version may be downloading.
void CheckImmutable(PublishRun& run, const std::string& name, const std::optional<std::string>& bytes) {
  if (!bytes) return;
  auto held = package::ReadBoundedFile(run.args.to / name, package::MAX_PUBLISHED_MANIFEST_BYTES);
  if (held && *held != *bytes) {
    run.problems.push_back({package::PublicationRule::Immutable,
                            (run.args.to / name).string() + " is published already with other bytes: version " +
                                run.check.version +
                                " was published with other content, and clients that hold it keep it; publish the new "
                                "content as a new version"});
  }
}

/// Every stored form of every file the origin does not hold yet; one it holds in another form is
/// a problem.
void PlanContent(PublishRun& run) {
  const PublishArguments& args = run.args;
  std::error_code ec;
  for (const package::StoredFormCheck& form : package::FormsOf(*run.check.manifest)) {
    tools::OriginUpload upload;
    upload.name = form.name;
    upload.source = args.from / form.name;
    upload.size = form.size;
    if (form.kind == package::StoredFormCheck::Kind::Plain) upload.sha256Hex = base::ToHex(form.decodedSha256);
    const fs::path target = args.to / form.name;
    if (tools::OriginHolds(target, upload)) {
      ++run.counts.skipped;
      continue;
    }
    if (form.kind != package::StoredFormCheck::Kind::Plain && fs::exists(fs::symlink_status(target, ec))) {
      const fs::path scratch = args.to.string() + ".hotlaunch-check-" + std::to_string(::getpid());
      std::optional<fs::path> base;
      if (!form.baseName.empty()) base = args.to / form.baseName;
      if (package::CheckFormFile(target, form, base, scratch)) {
        run.problems.push_back({package::PublicationRule::Immutable,
                                target.string() + " is published already as another stored form of the same file " +
                                    "(packed at another level?): clients of the published versions download it; pack "
                                    "with the level of before"});
      }
    }
    run.plan.push_back(std::move(upload));
  }
}

/// A small file, unless the origin holds its bytes already.
void PlanSmall(PublishRun& run, const std::string& name, const std::optional<std::string>& bytes) {
  if (!bytes) return;
  if (auto held = package::ReadBoundedFile(run.args.to / name, bytes->size()); held && *held == *bytes) {
    ++run.counts.skipped;
    return;
  }
  tools::OriginUpload upload;
  upload.name = name;
  upload.bytes = bytes;
  upload.size = static_cast<std::int64_t>(bytes->size());
  run.plan.push_back(std::move(upload));
}

/// The record and the version file, or, staged, the rollout that leaves the version in place.
void PlanRecord(PublishRun& run) {
  const PublishArguments& args = run.args;
  const package::PublicationCheck& check = run.check;
  if (!args.rollout) {
    PlanSmall(run, package::PackageLayout::VersionRecordFileName(run.packageName), check.recordBytes);
    PlanSmall(run, package::PackageLayout::VersionFileName(run.packageName), check.versionFileBytes);
    return;
  }
  if (!check.recordBytes) {
    run.problems.push_back(
        {package::PublicationRule::Record, "--rollout needs the signed version record: pack with --key"});
    return;
  }
  auto planned = tools::PlanRollout(args.to, run.packageName, *check.recordBytes, *args.rollout, args.rolloutKeyFile);
  if (!planned) {
    for (const std::string& line : tools::LinesOf(planned.ErrorText())) {
      run.problems.push_back({package::PublicationRule::Record, line});
    }
    return;
  }
  run.rollout = std::move(*planned);
}

/// The plan: every form of every file, then signature and manifest, then record and version file.
void Plan(PublishRun& run) {
  const package::PublicationCheck& check = run.check;
  const std::string manifestName = package::PackageLayout::ManifestFileName(run.packageName, check.version);
  const std::string signatureName = package::PackageLayout::SignatureFileName(run.packageName, check.version);
  const std::string storedManifestName = package::StoredManifestFileName(manifestName);
  CheckImmutable(run, manifestName, check.manifestBytes);
  CheckImmutable(run, storedManifestName, check.storedManifestBytes);
  CheckImmutable(run, signatureName, check.signatureBytes);
  PlanContent(run);
  PlanSmall(run, signatureName, check.signatureBytes);
  // The manifest's stored form before the manifest: a client that finds the manifest finds both.
  PlanSmall(run, storedManifestName, check.storedManifestBytes);
  PlanSmall(run, manifestName, check.manifestBytes);
  PlanRecord(run);
}

/// --dry-run: what would be uploaded, in order, and nothing changed.
int FinishDryRun(PublishRun& run) {
  std::int64_t uploadBytes = 0;
  for (const tools::OriginUpload& upload : run.plan) {
    if (!run.args.json) std::printf("would upload %s (%s)\n", upload.name.c_str(), cli::Bytes(upload.size).c_str());
    uploadBytes += upload.size;
  }
  return run.Finish(run.check.version, run.check.manifest->sequence, run.UploadNames(),
                    "dry run: publishing " + run.packageName + " " + run.check.version + " to " + run.args.to.string() +
                        " would upload " + std::to_string(run.plan.size()) + " files (" + cli::Bytes(uploadBytes) +
                        "), " + std::to_string(run.counts.skipped) + " already there; nothing was changed");
}

/// Puts the plan on the origin, in its order: each content form whole under its own name before
/// anything names it; the manifest and its signature, which name only files in place; then the
/// signed record (from here on clients with a key take the new version) and the version file last.
std::optional<int> Upload(PublishRun& run) {
  const fs::path& origin = run.args.to;
  std::error_code ec;
  fs::create_directories(origin, ec);
  if (ec) return run.Fail(package::PublicationRule::Read, "cannot create " + origin.string() + ": " + ec.message());
  // What a killed run left behind is no file of any version.
  tools::RemoveLeftovers(origin);
  bool contentSynced = false;
  for (const tools::OriginUpload& upload : run.plan) {
    if (upload.bytes && !contentSynced) {
      if (auto synced = base::files::SyncDirectory(origin); !synced) {
        return run.Fail(package::PublicationRule::Read, synced.ErrorText());
      }
      contentSynced = true;
    }
    if (auto error = tools::PutUpload(origin, upload, run.counts)) {
      return run.Fail(upload.bytes ? package::PublicationRule::Read : package::PublicationRule::StoredForm, *error);
    }
  }
  if (auto synced = base::files::SyncDirectory(origin); !synced) {
    return run.Fail(package::PublicationRule::Read, synced.ErrorText());
  }
  return std::nullopt;
}

/// After the upload: a staged rollout beside the version in place, which stays (clients take the
/// new version by their bucket, and `hotlaunch rollout` widens, finishes or halts it), and --keep.
std::optional<int> StageAndKeep(PublishRun& run) {
  const PublishArguments& args = run.args;
  if (run.rollout) {
    if (auto started = tools::PutRollout(args.to, run.packageName, *run.rollout); !started) {
      return run.Fail(package::PublicationRule::Read, started.ErrorText());
    }
  }
  if (args.keep) {
    if (auto kept =
            tools::KeepNewest(args.to, run.packageName, run.check.version, *args.keep, run.counts, run.removedNames);
        !kept) {
      return run.Fail(package::PublicationRule::Read, kept.ErrorText());
    }
  }
  return std::nullopt;
}

std::string Summary(const PublishRun& run) {
  const tools::UploadCounts& counts = run.counts;
  char summary[1024];
  std::snprintf(summary, sizeof summary,
                "published %s %s (sequence %llu) to %s%s: %zu files copied (%s), %zu already there, %zu removed%s",
                run.packageName.c_str(), run.check.version.c_str(),
                static_cast<unsigned long long>(run.check.manifest->sequence), run.args.to.c_str(),
                run.rollout ? (" as a rollout to " + std::to_string(*run.args.rollout) + "% of installs").c_str() : "",
                counts.copied, cli::Bytes(counts.copiedBytes).c_str(), counts.skipped, counts.removed,
                run.check.signatureBytes ? "" : " (unsigned)");
  return summary;
}

int RunPublish(const PublishArguments& args) {
  PublishRun run(args);
  run.packageName = args.package;
  if (auto usage = TakeKeyAndScope(run)) return *usage;
  std::string error;
  const auto packageName = FindPackage(args.from, args.package, error);
  if (!packageName) return run.Fail(package::PublicationRule::Read, error);
  run.packageName = *packageName;
  std::error_code ec;
  const bool originExists = fs::exists(args.to, ec);
  if (originExists && !fs::is_directory(args.to, ec)) {
    return run.Fail(package::PublicationRule::Read, args.to.string() + " is not a folder");
  }

  // What clients of the origin hold now: the publication must rise above it, for their scope.
  const OriginState current = originExists ? ReadOrigin(args.to, run.packageName, run.key) : OriginState{};
  package::FolderPublicationFiles files(args.from, {args.to});
  run.check = package::CheckPublication(files, AudienceFor(run, current));
  run.problems = std::move(run.check.problems);
  if (auto retired = tools::RetiredKeyProblem(args.to, run.packageName, run.key)) {
    run.problems.push_back({package::PublicationRule::Signature, *retired});
  }
  for (const std::string& warning : run.check.warnings) {
    std::fprintf(stderr, "hotlaunch publish: warning: %s\n", tools::Printable(warning).c_str());
  }
  if (!run.check.manifest) return run.Finish(run.check.version, 0, {}, "");
  Plan(run);
  if (!run.problems.empty()) return run.Finish(run.check.version, run.check.manifest->sequence, {}, "");
  if (args.dryRun) return FinishDryRun(run);
  if (auto failed = Upload(run)) return *failed;
  if (auto failed = StageAndKeep(run)) return *failed;
  return run.Finish(run.check.version, run.check.manifest->sequence, run.UploadNames(), Summary(run));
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

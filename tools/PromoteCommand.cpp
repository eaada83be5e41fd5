// `hotlaunch promote`: the content of a version published before made current again as a new
// release, so that a studio rolls back by rolling forward: clients on a bad version take it as
// any newer release (no replay refusal), and fetch only what their cache lacks.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/manifest/PackageManifest.h>
#include <hotlaunch/platform/package/trust/VersionRecord.h>
#include "tools/Commands.h"
#include "tools/KeyFile.h"
#include "tools/LifetimeOption.h"
#include "tools/OriginFolder.h"
#include "tools/Report.h"

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;

struct PromoteArguments {
  fs::path origin;
  std::string version;
  std::string keyFile;
  std::string package;
  std::chrono::seconds lifetime = package::DEFAULT_RECORD_LIFETIME;
};

/// The name of the new release: "<version>-promoted-<n>" with the first n no manifest of the
/// origin has.
std::string PromotedName(const tools::OriginFolder& origin, const std::string& version) {
  std::string base = version;
  // A promotion of a promotion names the version its content first came with.
  if (const auto mark = base.find("-promoted-"); mark != std::string::npos) base.erase(mark);
  for (int n = 1;; ++n) {
    std::string name = base + "-promoted-" + std::to_string(n);
    if (origin.Find(name) == nullptr) return name;
  }
}

/// One run of promote, carried through its steps: the key and origin, the version promoted and
/// what the origin lacks of it, and the new release made of it.
struct Promotion {
  Promotion(const PromoteArguments& arguments, tools::KeyedOrigin opened) : args(arguments), keyed(std::move(opened)) {}

  const PromoteArguments& args;
  tools::KeyedOrigin keyed;
  const tools::OriginFolder::Version* promoted = nullptr;
  tools::MissingFiles missing;
  std::string newVersion;
  package::PackageManifest manifest;
  std::string manifestBytes;
  std::string signatureText;
  std::string recordText;

  const tools::OriginFolder& Origin() const { return keyed.origin; }
  const std::string& Name() const { return keyed.origin.packageName; }
};

/// Why the version cannot be promoted: it is in place already, its files are gone, or it was
/// published for another scope than the origin's clients ask for.
std::vector<std::string> PromotionProblems(Promotion& run) {
  const PromoteArguments& args = run.args;
  const tools::OriginFolder& origin = run.Origin();
  std::vector<std::string> problems;
  if (args.version == origin.current)
    problems.push_back("version " + args.version + " is the version in place already");
  const package::PackageManifest& source = *run.promoted->manifest;
  run.missing = tools::FindMissingFiles(args.origin, source);
  if (!run.missing.plain.empty()) {
    problems.push_back("version " + args.version + " lists " + std::to_string(run.missing.plain.size()) +
                       " files the origin no longer holds (" + run.missing.plain.front() +
                       (run.missing.plain.size() > 1 ? ", ..." : "") +
                       "): clients would be stranded on it; publish its pack output again instead");
  }
  if (origin.record && source.scope != origin.record->scope) {
    problems.push_back("version " + args.version + " was published for the scope " + tools::ScopeText(source.scope) +
                       ", the origin's clients ask for " + tools::ScopeText(origin.record->scope));
  }
  run.newVersion = PromotedName(origin, args.version);
  if (auto checked = package::CheckPackageVersion(run.newVersion); !checked) {
    problems.push_back("the promoted version's name " + run.newVersion + ": " + checked.ErrorText());
  }
  return problems;
}

/// The same files and assets under the new name, above every sequence the origin published; a
/// stored form or delta the origin no longer holds is left out (the client takes the file itself).
base::Status MakeManifest(Promotion& run, std::int64_t now) {
  const package::PackageManifest& source = *run.promoted->manifest;
  package::PackageManifest& manifest = run.manifest;
  manifest.packageName = run.Name();
  manifest.packageVersion = run.newVersion;
  manifest.sequence =
      std::max<std::uint64_t>(run.Origin().HighestSequence() + 1, static_cast<std::uint64_t>(now) * 1000);
  manifest.scope = source.scope;
  manifest.files = source.files;
  manifest.assets = source.assets;
  const std::set<std::string> gone(run.missing.forms.begin(), run.missing.forms.end());
  for (package::ManifestFile& file : manifest.files) {
    if (gone.contains(file.storedName)) {
      file.storedName.clear();
      file.storedSize = 0;
      file.encoding = package::FileEncoding::Plain;
    }
    std::erase_if(file.deltas, [&](const package::ManifestDelta& delta) { return gone.contains(delta.name); });
  }
  if (auto finalized = manifest.Finalize(); !finalized) return finalized;
  run.manifestBytes = manifest.Serialize();
  return {};
}

/// The manifest's signature and the new version record, never issued before a record the
/// clients took (they would refuse it as a replay).
base::Status SignRelease(Promotion& run, std::int64_t now) {
  const std::string& secret = run.keyed.secretKeyPem;
  const tools::OriginFolder& origin = run.Origin();
  auto signature = base::Ed25519::Sign(secret, run.manifestBytes);
  if (!signature) return std::move(signature).Failure();
  run.signatureText = package::DetachedSignatureText(*signature);
  package::VersionRecord record;
  record.packageName = run.Name();
  record.packageVersion = run.newVersion;
  record.sequence = run.manifest.sequence;
  record.scope = run.manifest.scope;
  record.manifestSize = run.manifestBytes.size();
  record.manifestSha256 = base::Sha256::Of(run.manifestBytes);
  record.issued =
      std::max({now, origin.record ? origin.record->issued : 0, origin.rollout ? origin.rollout->record.issued : 0});
  record.expires = record.issued + run.args.lifetime.count();
  auto recordText = record.Sign(secret);
  if (!recordText) return std::move(recordText).Failure();
  run.recordText = std::move(*recordText);
  return {};
}

/// The files of the release in the order that keeps the origin whole at every moment: the new
/// manifest and its signature (names no client reads yet), then the record and the version file.
std::vector<std::pair<std::string, std::string>> ReleaseFiles(const Promotion& run) {
  const std::string& name = run.Name();
  return {{package::PackageLayout::SignatureFileName(name, run.newVersion), run.signatureText},
          {package::PackageLayout::ManifestFileName(name, run.newVersion), run.manifestBytes},
          {package::PackageLayout::VersionRecordFileName(name), run.recordText},
          {package::PackageLayout::VersionFileName(name), run.newVersion + "\n"}};
}

/// Writes the release, then ends a rollout of what it replaces; the history line, or the exit code.
std::variant<std::string, int> WriteRelease(const Promotion& run) {
  const fs::path& root = run.args.origin;
  tools::RemoveLeftovers(root);
  for (const auto& [file, bytes] : ReleaseFiles(run)) {
    if (auto written = tools::PutOriginFile(root, file, bytes); !written) {
      std::fprintf(stderr, "hotlaunch promote: %s\n", written.ErrorText().c_str());
      return 1;
    }
  }
  const tools::OriginFolder& origin = run.Origin();
  std::string ended;
  if (origin.rollout) {
    std::error_code ec;
    fs::remove(root / package::RolloutFileName(run.Name()), ec);
    if (ec) {
      std::fprintf(stderr, "hotlaunch promote: cannot end the rollout of %s: %s\n", origin.rollout->version.c_str(),
                   ec.message().c_str());
      return 1;
    }
    ended = ", ending the rollout of " + origin.rollout->version;
  }
  return "promoted " + run.args.version + " as " + run.newVersion + " (sequence " +
         std::to_string(run.manifest.sequence) + "), replacing " + origin.current + ended;
}

int RunPromote(const PromoteArguments& args) {
  auto opened = tools::OpenKeyedOrigin("promote", args.origin, args.package, args.keyFile);
  if (const int* exitCode = std::get_if<int>(&opened)) return *exitCode;
  Promotion run(args, std::move(std::get<tools::KeyedOrigin>(opened)));
  run.promoted = run.Origin().Find(args.version);
  if (run.promoted == nullptr) {
    return tools::ReportProblems(
        "promote", {"version " + args.version + " of " + run.Name() + " has no manifest in " + args.origin.string() +
                    " (never published there, or removed by --keep): there is nothing to "
                    "promote"});
  }
  if (auto problems = PromotionProblems(run); !problems.empty()) return tools::ReportProblems("promote", problems);
  const std::int64_t now = tools::NowSeconds();
  if (auto made = MakeManifest(run, now); !made) return tools::ReportProblems("promote", {made.ErrorText()});
  if (auto signedRelease = SignRelease(run, now); !signedRelease) {
    return tools::ReportProblems("promote", {signedRelease.ErrorText()});
  }
  // The rules clients apply, on what they will read once the files are written.
  tools::PlannedOriginFiles planned(args.origin);
  for (const auto& [file, bytes] : ReleaseFiles(run)) planned.Plan(file, bytes);
  if (auto refused = tools::CheckPlannedPublication(planned, run.Origin()); !refused.empty()) {
    return tools::ReportProblems("promote", refused);
  }
  auto written = WriteRelease(run);
  if (const int* exitCode = std::get_if<int>(&written)) return *exitCode;
  const std::string& line = std::get<std::string>(written);
  if (auto noted = tools::AppendHistory(args.origin, run.Name(), line); !noted) {
    std::fprintf(stderr, "hotlaunch promote: warning: the history was not written: %s\n", noted.ErrorText().c_str());
  }
  std::printf("%s %s: 0 files copied, %zu files already there%s\n", run.Name().c_str(), line.c_str(),
              run.manifest.files.size(),
              run.missing.forms.empty()
                  ? ""
                  : (", " + std::to_string(run.missing.forms.size()) + " stored forms left out (gone)").c_str());
  return 0;
}

}  // namespace

cli::VerbMain SetUpPromote(CLI::App& verb) {
  auto args = std::make_shared<PromoteArguments>();
  verb.add_option("--origin", args->origin, "the CDN origin folder")->required()->type_name("ORIGIN_DIR");
  verb.add_option("--version", args->version, "the published version whose content becomes current again")
      ->required()
      ->type_name("VERSION");
  verb.add_option("--key", args->keyFile, "the publisher's secret key")->required()->type_name("SECRET_KEY_FILE");
  verb.add_option("--package", args->package, "the package, when the origin holds several")->type_name("NAME");
  tools::AddExpiresOption(verb, args->lifetime);
  verb.footer(
      "The content of VERSION is published again as VERSION-promoted-N, with a sequence above every version of the "
      "origin, so that every client takes it; no content file is copied. `hotlaunch ls ORIGIN` shows the history.");
  return [args] { return RunPromote(*args); };
}

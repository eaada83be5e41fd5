// `hotlaunch promote`: the content of a version published before made current again as a new
// release, so that a studio rolls back by rolling forward: clients on a bad version take it as
// any newer release (no replay refusal), and fetch only what their cache lacks.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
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

int RunPromote(const PromoteArguments& args) {
  auto secret = tools::ReadSecretKeyFile(args.keyFile);
  if (!secret) return 1;
  auto publicKey = base::Ed25519::PublicKeyOf(*secret);
  if (!publicKey) return tools::ReportProblems("promote", {publicKey.ErrorText()});
  auto read = tools::ReadOriginFolder(args.origin, args.package, *publicKey);
  if (auto* problems = std::get_if<std::vector<std::string>>(&read)) return tools::ReportProblems("promote", *problems);
  const tools::OriginFolder& origin = std::get<tools::OriginFolder>(read);
  const std::string& name = origin.packageName;

  std::vector<std::string> problems;
  const tools::OriginFolder::Version* promoted = origin.Find(args.version);
  if (promoted == nullptr) {
    problems.push_back("version " + args.version + " of " + name + " has no manifest in " + args.origin.string() +
                       " (never published there, or removed by --keep): there is nothing to promote");
    return tools::ReportProblems("promote", problems);
  }
  if (args.version == origin.current) {
    problems.push_back("version " + args.version + " is the version in place already");
  }
  const package::PackageManifest& source = *promoted->manifest;
  const tools::MissingFiles missing = tools::FindMissingFiles(args.origin, source);
  if (!missing.plain.empty()) {
    problems.push_back("version " + args.version + " lists " + std::to_string(missing.plain.size()) +
                       " files the origin no longer holds (" + missing.plain.front() +
                       (missing.plain.size() > 1 ? ", ..." : "") +
                       "): clients would be stranded on it; publish its pack output again instead");
  }
  if (origin.record && source.scope != origin.record->scope) {
    problems.push_back("version " + args.version + " was published for the scope " +
                       (source.scope.empty() ? std::string("(none)") : source.scope) +
                       ", the origin's clients ask for " +
                       (origin.record->scope.empty() ? std::string("(none)") : origin.record->scope));
  }
  const std::string newVersion = PromotedName(origin, args.version);
  if (auto checked = package::CheckPackageVersion(newVersion); !checked) {
    problems.push_back("the promoted version's name " + newVersion + ": " + checked.ErrorText());
  }
  if (!problems.empty()) return tools::ReportProblems("promote", problems);

  // The same files and assets under the new name, above every sequence the origin published.
  package::PackageManifest manifest;
  manifest.packageName = name;
  manifest.packageVersion = newVersion;
  const std::int64_t now = tools::NowSeconds();
  manifest.sequence = std::max<std::uint64_t>(origin.HighestSequence() + 1, static_cast<std::uint64_t>(now) * 1000);
  manifest.scope = source.scope;
  manifest.files = source.files;
  manifest.assets = source.assets;
  // A stored form or delta the origin no longer holds is left out: the client takes the file itself.
  const std::set<std::string> gone(missing.forms.begin(), missing.forms.end());
  for (package::ManifestFile& file : manifest.files) {
    if (gone.contains(file.storedName)) {
      file.storedName.clear();
      file.storedSize = 0;
      file.encoding = package::FileEncoding::Plain;
    }
    std::erase_if(file.deltas, [&](const package::ManifestDelta& delta) { return gone.contains(delta.name); });
  }
  if (auto finalized = manifest.Finalize(); !finalized)
    return tools::ReportProblems("promote", {finalized.ErrorText()});
  const std::string manifestBytes = manifest.Serialize();
  auto signature = base::Ed25519::Sign(*secret, manifestBytes);
  if (!signature) return tools::ReportProblems("promote", {signature.ErrorText()});

  package::VersionRecord record;
  record.packageName = name;
  record.packageVersion = newVersion;
  record.sequence = manifest.sequence;
  record.scope = manifest.scope;
  record.manifestSize = manifestBytes.size();
  record.manifestSha256 = base::Sha256::Of(manifestBytes);
  // Never issued before a record the clients took: they would refuse it as a replay.
  record.issued =
      std::max({now, origin.record ? origin.record->issued : 0, origin.rollout ? origin.rollout->record.issued : 0});
  record.expires = record.issued + args.lifetime.count();
  auto recordText = record.Sign(*secret);
  if (!recordText) return tools::ReportProblems("promote", {recordText.ErrorText()});

  // The rules clients apply, on what they will read once the files are written.
  const std::string signatureName = package::PackageLayout::SignatureFileName(name, newVersion);
  const std::string manifestName = package::PackageLayout::ManifestFileName(name, newVersion);
  const std::string signatureText = package::DetachedSignatureText(*signature);
  tools::PlannedOriginFiles planned(args.origin);
  planned.Plan(signatureName, signatureText);
  planned.Plan(manifestName, manifestBytes);
  planned.Plan(package::PackageLayout::VersionRecordFileName(name), *recordText);
  planned.Plan(package::PackageLayout::VersionFileName(name), newVersion + "\n");
  if (auto refused = tools::CheckPlannedPublication(planned, origin); !refused.empty()) {
    return tools::ReportProblems("promote", refused);
  }

  tools::RemoveLeftovers(args.origin);
  // The order keeps the origin whole at every moment: the new manifest and its signature (names no
  // client reads yet), then the record and the version file; a rollout of what this replaces ends.
  auto put = [&](const std::string& file, const std::string& bytes) {
    if (auto written = tools::PutOriginFile(args.origin, file, bytes); !written) {
      std::fprintf(stderr, "hotlaunch promote: %s\n", written.ErrorText().c_str());
      return false;
    }
    return true;
  };
  if (!put(signatureName, signatureText) || !put(manifestName, manifestBytes) ||
      !put(package::PackageLayout::VersionRecordFileName(name), *recordText) ||
      !put(package::PackageLayout::VersionFileName(name), newVersion + "\n")) {
    return 1;
  }
  std::string ended;
  if (origin.rollout) {
    std::error_code ec;
    fs::remove(args.origin / package::RolloutFileName(name), ec);
    if (ec) {
      std::fprintf(stderr, "hotlaunch promote: cannot end the rollout of %s: %s\n", origin.rollout->version.c_str(),
                   ec.message().c_str());
      return 1;
    }
    ended = ", ending the rollout of " + origin.rollout->version;
  }
  const std::string line = "promoted " + args.version + " as " + newVersion + " (sequence " +
                           std::to_string(manifest.sequence) + "), replacing " + origin.current + ended;
  if (auto noted = tools::AppendHistory(args.origin, name, line); !noted) {
    std::fprintf(stderr, "hotlaunch promote: warning: the history was not written: %s\n", noted.ErrorText().c_str());
  }
  std::printf("%s %s: 0 files copied, %zu files already there%s\n", name.c_str(), line.c_str(), manifest.files.size(),
              missing.forms.empty()
                  ? ""
                  : (", " + std::to_string(missing.forms.size()) + " stored forms left out (gone)").c_str());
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

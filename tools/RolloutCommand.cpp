// `hotlaunch rollout`: the share of installs a staged rollout goes to, widened, finished (100) or
// halted (0). A rollout starts with `hotlaunch publish --rollout PERCENT`.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/trust/RolloutRecord.h>
#include <hotlaunch/platform/package/trust/VersionRecord.h>
#include "tools/Commands.h"
#include "tools/KeyFile.h"
#include "tools/LifetimeOption.h"
#include "tools/OriginFolder.h"

using namespace hotlaunch;

namespace hotlaunch::tools {

namespace {

/// The signed rollout text of a record replacing a version.
base::Result<std::string> SignRollout(const std::string& packageName, const std::string& replaces,
                                      const std::string& recordText, int percent, const std::string& secretKeyPem) {
  if (percent < 0 || percent > 100)
    return base::Error{"a share of " + std::to_string(percent) + "% is outside 0 to 100"};
  auto publicKey = base::Ed25519::PublicKeyOf(secretKeyPem);
  if (!publicKey) return base::Error{publicKey.ErrorText()};
  auto record = package::VersionRecord::Parse(recordText, *publicKey);
  if (!record) return base::Error{"the new version's " + record.ErrorText()};
  if (record->packageVersion == replaces)
    return base::Error{"version " + replaces + " is the version in place already"};
  package::RolloutRecord rollout;
  rollout.packageName = packageName;
  rollout.version = record->packageVersion;
  rollout.replaces = replaces;
  rollout.share = percent;
  rollout.recordText = recordText;
  return rollout.Sign(secretKeyPem);
}

}  // namespace

base::Status PutRollout(const std::filesystem::path& root, const std::string& packageName,
                        const PlannedRollout& rollout) {
  if (auto written = PutOriginFile(root, package::RolloutFileName(packageName), rollout.text); !written) return written;
  if (rollout.historyLine.empty()) return {};
  if (auto noted = AppendHistory(root, packageName, rollout.historyLine); !noted) {
    std::fprintf(stderr, "hotlaunch: warning: the history was not written: %s\n", noted.ErrorText().c_str());
  }
  return {};
}

base::Status WriteRollout(const std::filesystem::path& root, const std::string& packageName,
                          const std::string& replaces, const std::string& recordText, int percent,
                          const std::string& secretKeyPem, const std::string& historyLine) {
  auto text = SignRollout(packageName, replaces, recordText, percent, secretKeyPem);
  if (!text) return base::Error{text.ErrorText()};
  return PutRollout(root, packageName, PlannedRollout{std::move(*text), historyLine});
}

base::Status RefreshRollout(const std::filesystem::path& root, const std::string& packageName,
                            const std::string& secretKeyPem, std::chrono::seconds lifetime) {
  std::error_code ec;
  if (!std::filesystem::exists(root / package::RolloutFileName(packageName), ec)) return {};
  auto publicKey = base::Ed25519::PublicKeyOf(secretKeyPem);
  if (!publicKey) return base::Error{publicKey.ErrorText()};
  auto read = ReadOriginFolder(root, packageName, *publicKey);
  if (auto* problems = std::get_if<std::vector<std::string>>(&read)) return base::Error{problems->front()};
  const OriginFolder& origin = std::get<OriginFolder>(read);
  if (!origin.rollout) return {};
  package::VersionRecord record = origin.rollout->record;
  record.issued = std::max({NowSeconds(), record.issued, origin.record ? origin.record->issued : 0});
  record.expires = record.issued + lifetime.count();
  auto text = record.Sign(secretKeyPem);
  if (!text) return base::Error{text.ErrorText()};
  return WriteRollout(root, packageName, origin.rollout->replaces, *text, origin.rollout->share, secretKeyPem, "");
}

base::Result<PlannedRollout> PlanRollout(const std::filesystem::path& root, const std::string& packageName,
                                         const std::string& recordText, int percent, const std::string& secretKeyFile) {
  auto secret = ReadSecretKeyFile(secretKeyFile);
  if (!secret) return base::Error{"the rollout key " + secretKeyFile + " cannot be read"};
  auto publicKey = base::Ed25519::PublicKeyOf(*secret);
  if (!publicKey) return base::Error{publicKey.ErrorText()};
  auto read = ReadOriginFolder(root, packageName, *publicKey);
  if (auto* problems = std::get_if<std::vector<std::string>>(&read)) {
    std::string text;
    for (const std::string& problem : *problems) text += (text.empty() ? "" : "\n") + problem;
    return base::Error{text +
                       " (a rollout stages a version against the one in place: publish without --rollout first)"};
  }
  const OriginFolder& origin = std::get<OriginFolder>(read);
  auto record = package::VersionRecord::Parse(recordText, *publicKey);
  if (!record) {
    return base::Error{"the pack output's " + record.ErrorText() +
                       " (the rollout key is not the one it was packed with)"};
  }
  // Signed again now, never issued before the record clients took, with the lifetime pack gave it.
  const std::int64_t lifetime = record->expires - record->issued;
  record->issued = std::max({NowSeconds(), record->issued, origin.record ? origin.record->issued : 0});
  record->expires = record->issued + lifetime;
  auto signedRecord = record->Sign(*secret);
  if (!signedRecord) return base::Error{signedRecord.ErrorText()};
  auto text = SignRollout(origin.packageName, origin.current, *signedRecord, percent, *secret);
  if (!text) return base::Error{text.ErrorText()};
  return PlannedRollout{std::move(*text),
                        "rollout of " + record->packageVersion + " at " + std::to_string(percent) + "%, replacing " +
                            origin.current +
                            (origin.rollout ? " (superseding the rollout of " + origin.rollout->version + ")" : "")};
}

}  // namespace hotlaunch::tools

namespace {

namespace fs = std::filesystem;

struct RolloutArguments {
  fs::path origin;
  int percent = -1;
  std::string keyFile;
  std::string package;
  std::chrono::seconds lifetime = package::DEFAULT_RECORD_LIFETIME;
};

int RunRollout(const RolloutArguments& args) {
  if (args.percent < 0 || args.percent > 100) {
    return tools::ReportProblems("rollout", {"a share of " + std::to_string(args.percent) + "% is outside 0 to 100"});
  }
  auto secret = tools::ReadSecretKeyFile(args.keyFile);
  if (!secret) return 1;
  auto publicKey = base::Ed25519::PublicKeyOf(*secret);
  if (!publicKey) return tools::ReportProblems("rollout", {publicKey.ErrorText()});
  auto read = tools::ReadOriginFolder(args.origin, args.package, *publicKey);
  if (auto* problems = std::get_if<std::vector<std::string>>(&read)) return tools::ReportProblems("rollout", *problems);
  const tools::OriginFolder& origin = std::get<tools::OriginFolder>(read);
  const std::string& name = origin.packageName;
  if (!origin.rollout) {
    return tools::ReportProblems("rollout", {"no rollout of " + name + " is under way in " + args.origin.string() +
                                             ": start one with `hotlaunch publish --rollout PERCENT`"});
  }
  const package::RolloutRecord& rollout = *origin.rollout;
  std::vector<std::string> problems;
  // A finish killed after it put the new version in place leaves the rollout file: 100 ends it.
  const bool finished = rollout.version == origin.current;
  if (finished && args.percent < 100) {
    problems.push_back("the rollout of " + rollout.version +
                       " is finished already (it is the version in place): "
                       "`--percent 100` removes what is left of it");
  } else if (!finished && rollout.replaces != origin.current) {
    problems.push_back("the rollout of " + rollout.version + " replaces " + rollout.replaces + ", but " +
                       origin.current +
                       " is in place: clients leave it alone; start it again with `hotlaunch publish --rollout`");
  }
  const tools::OriginFolder::Version* newVersion = origin.Find(rollout.version);
  if (newVersion == nullptr) {
    problems.push_back("version " + rollout.version + " has no manifest in the origin: clients would be stranded");
  } else if (const tools::MissingFiles missing = tools::FindMissingFiles(args.origin, *newVersion->manifest);
             !missing.plain.empty()) {
    problems.push_back("version " + rollout.version + " lists " + std::to_string(missing.plain.size()) +
                       " files the origin no longer holds (" + missing.plain.front() + "): clients would be stranded");
  }
  if (!problems.empty()) return tools::ReportProblems("rollout", problems);

  // Each change signs the new version's record again, so that a rollout that runs for days never
  // reaches the record's expiry; it is never issued before the one clients took.
  package::VersionRecord record = rollout.record;
  record.issued = std::max({tools::NowSeconds(), rollout.record.issued, origin.record ? origin.record->issued : 0});
  record.expires = record.issued + args.lifetime.count();
  auto recordText = record.Sign(*secret);
  if (!recordText) return tools::ReportProblems("rollout", {recordText.ErrorText()});

  // The rules clients apply to the new version, as those that take it will read it.
  if (args.percent > 0) {
    tools::PlannedOriginFiles planned(args.origin);
    planned.Plan(package::PackageLayout::VersionRecordFileName(name), *recordText);
    planned.Plan(package::PackageLayout::VersionFileName(name), rollout.version + "\n");
    if (auto refused = tools::CheckPlannedPublication(planned, origin); !refused.empty()) {
      return tools::ReportProblems("rollout", refused);
    }
  }
  tools::RemoveLeftovers(args.origin);
  if (args.percent < 100) {
    const std::string line = "rollout of " + rollout.version + " at " + std::to_string(args.percent) + "% (was " +
                             std::to_string(rollout.share) + "%), replacing " + rollout.replaces;
    if (auto written =
            tools::WriteRollout(args.origin, name, rollout.replaces, *recordText, args.percent, *secret, line);
        !written) {
      return tools::ReportProblems("rollout", {written.ErrorText()});
    }
    std::printf("%s %s\n", name.c_str(), line.c_str());
    return 0;
  }
  // Finished: the new version is the one in place (record, then version file), then the rollout
  // goes; a client that reads the rollout meanwhile finds it replaces what is no longer in place.
  for (const auto& [file, bytes] : {std::pair{package::PackageLayout::VersionRecordFileName(name), *recordText},
                                    std::pair{package::PackageLayout::VersionFileName(name), rollout.version + "\n"}}) {
    if (auto written = tools::PutOriginFile(args.origin, file, bytes); !written) {
      std::fprintf(stderr, "hotlaunch rollout: %s\n", written.ErrorText().c_str());
      return 1;
    }
  }
  std::error_code ec;
  fs::remove(args.origin / package::RolloutFileName(name), ec);
  if (ec) {
    std::fprintf(stderr, "hotlaunch rollout: cannot remove the finished rollout: %s\n", ec.message().c_str());
    return 1;
  }
  const std::string line = "rollout of " + rollout.version + " finished at 100% (was " + std::to_string(rollout.share) +
                           "%), replacing " + rollout.replaces;
  if (auto noted = tools::AppendHistory(args.origin, name, line); !noted) {
    std::fprintf(stderr, "hotlaunch rollout: warning: the history was not written: %s\n", noted.ErrorText().c_str());
  }
  std::printf("%s %s\n", name.c_str(), line.c_str());
  return 0;
}

}  // namespace

cli::VerbMain SetUpRollout(CLI::App& verb) {
  auto args = std::make_shared<RolloutArguments>();
  verb.add_option("--origin", args->origin, "the CDN origin folder")->required()->type_name("ORIGIN_DIR");
  verb.add_option("--percent", args->percent, "the share of installs that take the new version: 100 finishes, 0 halts")
      ->required()
      ->type_name("P");
  verb.add_option("--key", args->keyFile, "the publisher's secret key")->required()->type_name("SECRET_KEY_FILE");
  verb.add_option("--package", args->package, "the package, when the origin holds several")->type_name("NAME");
  tools::AddExpiresOption(verb, args->lifetime);
  verb.footer(
      "An install takes the new version when its bucket (its random id hashed with the version's name, 0 to 99) "
      "is below P, and keeps it once it has it, whatever P becomes.");
  return [args] { return RunRollout(*args); };
}

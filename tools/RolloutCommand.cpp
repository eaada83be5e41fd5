// `hotlaunch rollout`: the share of installs a staged rollout goes to, widened, finished (100) or
// halted (0). A rollout starts with `hotlaunch publish --rollout PERCENT`.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>

#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/trust/RolloutRecord.h>
#include <hotlaunch/platform/package/trust/VersionRecord.h>
#include "tools/Commands.h"
#include "tools/KeyFile.h"
#include "tools/LifetimeOption.h"
#include "tools/OriginFolder.h"
#include "tools/Report.h"
#include "tools/StagedRollout.h"

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;

struct RolloutArguments {
  fs::path origin;
  int percent = -1;
  std::string keyFile;
  std::string package;
  std::chrono::seconds lifetime = package::DEFAULT_RECORD_LIFETIME;
};

/// One run of rollout, carried through its steps: the key and origin, the rollout under way and
/// the new version's record signed again.
struct RolloutRun {
  RolloutRun(const RolloutArguments& arguments, tools::KeyedOrigin opened)
      : args(arguments), keyed(std::move(opened)) {}

  const RolloutArguments& args;
  tools::KeyedOrigin keyed;
  std::string recordText;

  const tools::OriginFolder& Origin() const { return keyed.origin; }
  const std::string& Name() const { return keyed.origin.packageName; }
  const package::RolloutRecord& Rollout() const { return *keyed.origin.rollout; }
};

/// Why the rollout cannot change: it is finished already, what it replaces is no longer in place,
/// or the new version's files are gone.
std::vector<std::string> RolloutProblems(const RolloutRun& run) {
  const tools::OriginFolder& origin = run.Origin();
  const package::RolloutRecord& rollout = run.Rollout();
  std::vector<std::string> problems;
  // A finish killed after it put the new version in place leaves the rollout file: 100 ends it.
  const bool finished = rollout.version == origin.current;
  if (finished && run.args.percent < 100) {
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
  } else if (const tools::MissingFiles missing = tools::FindMissingFiles(run.args.origin, *newVersion->manifest);
             !missing.plain.empty()) {
    problems.push_back("version " + rollout.version + " lists " + std::to_string(missing.plain.size()) +
                       " files the origin no longer holds (" + missing.plain.front() + "): clients would be stranded");
  }
  return problems;
}

/// The new version's files as those that take it read them.
std::vector<std::pair<std::string, std::string>> NewVersionFiles(const RolloutRun& run) {
  return {{package::PackageLayout::VersionRecordFileName(run.Name()), run.recordText},
          {package::PackageLayout::VersionFileName(run.Name()), run.Rollout().version + "\n"}};
}

/// Finished: the new version is the one in place (record, then version file), then the rollout
/// goes; a client that reads the rollout meanwhile finds it replaces what is no longer in place.
int Finish(const RolloutRun& run) {
  const fs::path& root = run.args.origin;
  const package::RolloutRecord& rollout = run.Rollout();
  for (const auto& [file, bytes] : NewVersionFiles(run)) {
    if (auto written = tools::PutOriginFile(root, file, bytes); !written) {
      std::fprintf(stderr, "hotlaunch rollout: %s\n", written.ErrorText().c_str());
      return 1;
    }
  }
  std::error_code ec;
  fs::remove(root / package::RolloutFileName(run.Name()), ec);
  if (ec) {
    std::fprintf(stderr, "hotlaunch rollout: cannot remove the finished rollout: %s\n", ec.message().c_str());
    return 1;
  }
  const std::string line = "rollout of " + rollout.version + " finished at 100% (was " + std::to_string(rollout.share) +
                           "%), replacing " + rollout.replaces;
  if (auto noted = tools::AppendHistory(root, run.Name(), line); !noted) {
    std::fprintf(stderr, "hotlaunch rollout: warning: the history was not written: %s\n", noted.ErrorText().c_str());
  }
  std::printf("%s %s\n", run.Name().c_str(), line.c_str());
  return 0;
}

/// Widened or halted: the rollout signed again at the new share.
int ChangeShare(const RolloutRun& run) {
  const RolloutArguments& args = run.args;
  const package::RolloutRecord& rollout = run.Rollout();
  const std::string line = "rollout of " + rollout.version + " at " + std::to_string(args.percent) + "% (was " +
                           std::to_string(rollout.share) + "%), replacing " + rollout.replaces;
  if (auto written = tools::WriteRollout(args.origin, run.Name(), rollout.replaces, run.recordText, args.percent,
                                         run.keyed.secretKeyPem, line);
      !written) {
    return tools::ReportProblems("rollout", {written.ErrorText()});
  }
  std::printf("%s %s\n", run.Name().c_str(), line.c_str());
  return 0;
}

int RunRollout(const RolloutArguments& args) {
  if (args.percent < 0 || args.percent > 100) {
    return tools::ReportProblems("rollout", {"a share of " + std::to_string(args.percent) + "% is outside 0 to 100"});
  }
  auto opened = tools::OpenKeyedOrigin("rollout", args.origin, args.package, args.keyFile);
  if (const int* exitCode = std::get_if<int>(&opened)) return *exitCode;
  RolloutRun run(args, std::move(std::get<tools::KeyedOrigin>(opened)));
  const tools::OriginFolder& origin = run.Origin();
  if (!origin.rollout) {
    return tools::ReportProblems("rollout",
                                 {"no rollout of " + run.Name() + " is under way in " + args.origin.string() +
                                  ": start one with `hotlaunch publish --rollout PERCENT`"});
  }
  if (auto problems = RolloutProblems(run); !problems.empty()) return tools::ReportProblems("rollout", problems);
  // Each change signs the new version's record again, so that a rollout that runs for days never
  // reaches the record's expiry; it is never issued before the one clients took.
  package::VersionRecord record = run.Rollout().record;
  record.issued =
      std::max({tools::NowSeconds(), run.Rollout().record.issued, origin.record ? origin.record->issued : 0});
  record.expires = record.issued + args.lifetime.count();
  auto recordText = record.Sign(run.keyed.secretKeyPem);
  if (!recordText) return tools::ReportProblems("rollout", {recordText.ErrorText()});
  run.recordText = std::move(*recordText);
  // The rules clients apply to the new version, as those that take it will read it.
  if (args.percent > 0) {
    tools::PlannedOriginFiles planned(args.origin);
    for (const auto& [file, bytes] : NewVersionFiles(run)) planned.Plan(file, bytes);
    if (auto refused = tools::CheckPlannedPublication(planned, origin); !refused.empty()) {
      return tools::ReportProblems("rollout", refused);
    }
  }
  tools::RemoveLeftovers(args.origin);
  return args.percent < 100 ? ChangeShare(run) : Finish(run);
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

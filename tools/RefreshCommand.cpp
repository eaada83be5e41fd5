/*
 * Implements the refresh verb, which renews a package's version record in a content folder and
 * then the rollout under way, if there is one. SetUpRefresh binds the command-line options to one
 * shared RefreshArguments and returns the function that runs the verb once parsing has filled it.
 * RunRefresh reads the key, refreshes the record in place, then the rollout, and stops with exit
 * code 1 at the first step that fails.
 */
#include <cstdio>

#include <CLI/CLI.hpp>

#include <hotlaunch/platform/package/publication/PackageBuilder.h>
#include <hotlaunch/platform/package/publication/VersionRecordRefresh.h>
#include <hotlaunch/platform/package/trust/VersionRecord.h>
#include "tools/Commands.h"
#include "tools/KeyFile.h"
#include "tools/LifetimeOption.h"
#include "tools/OriginFolder.h"
#include "tools/StagedRollout.h"

using namespace hotlaunch;

namespace {

// The key's path is kept beside the options because they carry the key's content, which RunRefresh
// fills in.
struct RefreshArguments {
  package::RefreshOptions options;
  std::string keyFile;
};

int RunRefresh(RefreshArguments& arguments) {
  package::RefreshOptions& options = arguments.options;
  auto key = tools::ReadSecretKeyFile(arguments.keyFile);
  if (!key) return 1;
  // Must come before both refresh calls, since each takes the key from options.
  options.secretKeyPem = std::move(*key);
  const base::Result<package::RefreshResult> refreshed = package::RefreshVersionRecord(options);
  if (!refreshed) {
    std::fprintf(stderr, "hotlaunch refresh: %s\n", refreshed.ErrorText().c_str());
    return 1;
  }
  const package::RefreshResult& result = *refreshed;
  // A rollout under way carries the new version's record: it is kept as fresh as the one in place.
  if (auto rollout =
          tools::RefreshRollout(options.folder, options.packageName, options.secretKeyPem, options.recordLifetime);
      !rollout) {
    // The record in place has already been refreshed here, so exit code 1 does not mean that the
    // folder is unchanged.
    std::fprintf(stderr, "hotlaunch refresh: the rollout under way was not refreshed: %s\n",
                 rollout.ErrorText().c_str());
    return 1;
  }
  std::printf("refreshed %s %s (sequence %llu, scope %s): current until %s\n", options.packageName.c_str(),
              result.version.c_str(), static_cast<unsigned long long>(result.sequence),
              result.scope.empty() ? "none" : result.scope.c_str(), package::UtcText(result.expires).c_str());
  return 0;
}

}  // namespace

cli::VerbMain SetUpRefresh(CLI::App& verb) {
  // The options write into these fields after this function has returned; the returned lambda
  // holds a copy of the pointer and so keeps them alive.
  auto arguments = std::make_shared<RefreshArguments>();
  package::RefreshOptions& options = arguments->options;
  verb.add_option("--root", options.folder, "the content folder (a pack output) that holds the version file")
      ->required()
      ->check(cli::Quiet(CLI::ExistingDirectory))
      ->type_name("DIR");
  verb.add_option("--package", options.packageName, "the package's name")->required()->type_name("NAME");
  verb.add_option("--key", arguments->keyFile, "the publisher's secret key")->required()->type_name("SECRET_KEY_FILE");
  tools::AddExpiresOption(verb, options.recordLifetime);
  return [arguments] { return RunRefresh(*arguments); };
}

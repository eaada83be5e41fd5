// `hotlaunch verify`: a deployment checked as a client would check it.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/printf.h>
#include <CLI/CLI.hpp>

#include <hotlaunch/platform/base/Hex.h>
#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/base/Text.h>
#include <hotlaunch/platform/hotload/VerifiedModule.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/layout/PackageLayout.h>
#include <hotlaunch/platform/package/manifest/ManifestCheck.h>
#include <hotlaunch/platform/package/manifest/PackageManifest.h>
#include <hotlaunch/platform/package/publication/PublicationRules.h>
#include <hotlaunch/platform/package/trust/VersionRecord.h>
#include "tools/Commands.h"
#include "tools/KeyFile.h"
#include "tools/ModuleCheck.h"
#include "tools/Origin.h"
#include "tools/OriginFolder.h"
#include "tools/Report.h"

using namespace hotlaunch;

namespace {

// Checks a published package from a folder or web address against the rules its clients apply, and
// reports the outcome as text or JSON. SetUpVerify binds the command-line options to one shared
// VerifyArguments, and the function it returns runs RunVerify on them after parsing. RunVerify
// reads the key, settles the expected scope and has CheckPublication do the main check.
// CheckAgainstTheFolder then adds findings that need the origin's other files. Problems decide the
// "ok" value, while warnings are only printed, so both checks must finish before the result is
// built.
struct VerifyArguments {
  std::string from;
  std::string package;
  std::string key;
  std::optional<std::uint64_t> above;
  std::string scope;
  bool ignoreExpiry = false;
  bool noModule = false;
  bool json = false;
};

/// The scope clients of the deployment ask for: the one given, or the one its folder or address
/// stands for when it has the content server's layout (".../patch/TAG/FOLDER/..."); empty when
/// neither says.
std::string ExpectedScope(const VerifyArguments& args) {
  // A scope given with --scope wins outright, and the folder or address is then not looked at.
  if (!args.scope.empty()) return args.scope;
  std::string_view from = args.from;
  if (const auto scheme = from.find("://"); scheme != std::string_view::npos) {
    from.remove_prefix(scheme + 3);
    const auto path = from.find('/');
    from = path == std::string_view::npos ? std::string_view() : from.substr(path);
    if (const auto query = from.find_first_of("?#"); query != std::string_view::npos) from = from.substr(0, query);
    return package::ScopeOfContentFolder(std::filesystem::path(from));
  }
  // A relative folder such as "." does not show the names of its parents, which the layout is read
  // from, so it is made absolute first. The error_code form reports failure without throwing, and
  // the path is then used as typed.
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::absolute(std::filesystem::path(from), ec);
  return package::ScopeOfContentFolder(ec ? std::filesystem::path(from) : folder);
}

/// The rules of the clients the deployment is for: their key, their scope, the sequence they hold.
package::PublicationAudience AudienceFor(const VerifyArguments& args, const std::string& key,
                                         const std::string& expectedScope) {
  package::PublicationAudience audience;
  audience.packageName = args.package;
  audience.publisherKey = key;
  audience.scope = expectedScope;
  // This wording follows the same test as ExpectedScope, so messages name the place the scope came
  // from.
  audience.scopeSource = args.scope.empty() ? "that its address stands for" : "(--scope)";
  // Leaving out --above gives the same audience as --above 0.
  audience.sequenceAbove = args.above.value_or(0);
  audience.sequenceSource = "the sequence clients hold (--above)";
  audience.now = tools::NowSeconds();
  audience.checkExpiry = !args.ignoreExpiry;
  audience.moduleRequired = !args.noModule;
  audience.moduleCheck = tools::ClientModuleCheck(key);
  return audience;
}

/// What the deployment's own folder says of the manifest: a scope that cannot be checked, and, in
/// a folder, another version of the package with a higher sequence (clients that took it refuse
/// this one). Mid-publication the next version's manifest is there before the record names it;
/// that is sound, so it is no problem.
void CheckAgainstTheFolder(const VerifyArguments& args, const std::string& expectedScope, tools::Origin& origin,
                           package::PublicationCheck& check, std::vector<std::string>& warnings) {
  // The caller must have made sure that check.manifest is set.
  const package::PackageManifest& manifest = *check.manifest;
  const std::string manifestName = package::PackageLayout::ManifestFileName(args.package, check.version);
  // Without a scope to compare with, a manifest of no scope is still one that host play mode refuses.
  if (manifest.scope.empty() && expectedScope.empty()) {
    // This goes into check.problems and so makes the result fail, unlike the warnings below.
    check.problems.push_back({package::PublicationRule::Scope,
                              origin.Where(manifestName) +
                                  " has no scope: clients in host play mode ask for the tag and version folder of "
                                  "their content address and refuse it; pack with --scope TAG/FOLDER"});
  } else if (expectedScope.empty()) {
    warnings.push_back("the scope " + manifest.scope +
                       " is not checked: the folder or address is not laid out as .../patch/TAG/FOLDER/...; give "
                       "--scope TAG/FOLDER");
  }
  // With the underscore, "core" does not match "core2_1.manifest", but it still matches
  // "core_ui_1.manifest". The package name inside the parsed manifest settles that case further
  // down.
  const std::string prefix = args.package + "_";
  for (const std::string& name : origin.ListNames()) {
    if (name == manifestName || !name.starts_with(prefix) || !name.ends_with(".manifest")) continue;
    auto other = origin.ReadSmall(name, package::MAX_PUBLISHED_MANIFEST_BYTES);
    // A failed read becomes a failed parse result, so an unreadable manifest and a malformed one
    // are both passed over without a message.
    auto parsed =
        other ? package::PackageManifest::Parse(*other) : package::PackageManifest::ParseResult(other.Failure());
    // An equal sequence counts too: if this version has 7, another version with 7 or 8 gives a
    // warning and one with 6 does not. A manifest whose own sequence is 0 is left out of the
    // comparison.
    if (parsed && (*parsed)->packageName == args.package && (*parsed)->sequence >= manifest.sequence &&
        manifest.sequence > 0) {
      warnings.push_back(origin.Where(manifestName) + " has sequence " + std::to_string(manifest.sequence) +
                         ", not above the " + std::to_string((*parsed)->sequence) + " of " + origin.Where(name) +
                         ": clients that took that version refuse this one");
    }
  }
}

/// The --json object of the result, without its problems.
tools::JsonObject JsonResult(const VerifyArguments& args, const package::PublicationCheck& check) {
  // "ok" is fixed at this moment from check.problems, so a problem added later would not show in
  // it.
  tools::JsonObject result;
  result.Text("verb", "verify")
      .Boolean("ok", check.problems.empty())
      .Text("package", args.package)
      .Text("version", check.version);
  if (check.manifest) {
    result.Number("sequence", static_cast<long long>(check.manifest->sequence))
        .Text("scope", check.manifest->scope)
        .Number("files", static_cast<long long>(check.manifest->files.size()))
        .Number("bytes", check.manifest->TotalSize())
        .Number("forms", static_cast<long long>(package::FormsOf(*check.manifest).size()));
  }
  // The record is tested apart from the manifest, since either may be absent when the check fails.
  if (check.record) result.Number("expires", check.record->expires);
  return result;
}

// Both check.manifest and check.record must be set, as they are read here without a test. The key
// is cut to its first 16 characters to keep the line short.
std::string Summary(const VerifyArguments& args, const std::string& key, const package::PublicationCheck& check) {
  const package::PackageManifest& manifest = *check.manifest;
  return fmt::sprintf(
      "verified %s %s (sequence %llu, scope %s): %zu files in %zu stored forms, %s, signed by %s, current until %s",
      args.package, check.version, static_cast<unsigned long long>(manifest.sequence), tools::Printable(manifest.scope),
      manifest.files.size(), package::FormsOf(manifest).size(), cli::Bytes(manifest.TotalSize()), key.substr(0, 16),
      package::UtcText(check.record->expires));
}

// Returns 2 for a key or scope that cannot be used, before the origin is opened; after that the
// exit code comes from FinishCheckedVerb.
int RunVerify(const VerifyArguments& args) {
  auto key = tools::ReadPublicKey(args.key);
  if (!key) return 2;
  // Only a scope typed by the user is checked here, because an empty one means that it is to be
  // derived.
  if (!args.scope.empty()) {
    if (auto checked = package::CheckScope(args.scope); !checked) {
      std::fprintf(stderr, "hotlaunch verify: --scope %s: %s\n", tools::Printable(args.scope).c_str(),
                   checked.ErrorText().c_str());
      return 2;
    }
  }
  const std::string expectedScope = ExpectedScope(args);
  auto origin = tools::Origin::Open(args.from);
  package::PublicationCheck check = package::CheckPublication(*origin, AudienceFor(args, *key, expectedScope));
  std::vector<std::string> warnings = check.warnings;
  // This must run before JsonResult, as it can add a problem. It is skipped without a manifest,
  // having nothing to compare.
  if (check.manifest) CheckAgainstTheFolder(args, expectedScope, *origin, check, warnings);
  for (const std::string& warning : warnings) {
    std::fprintf(stderr, "hotlaunch verify: warning: %s\n", tools::Printable(warning).c_str());
  }
  tools::JsonObject json = JsonResult(args, check);
  // The summary is passed as a function, so its text, which needs a manifest and a record, is not
  // built before the call.
  return tools::FinishCheckedVerb("verify", check.problems, args.json ? &json : nullptr, "",
                                  [&] { return Summary(args, *key, check); });
}

}  // namespace

cli::VerbMain SetUpVerify(CLI::App& verb) {
  // CLI11 keeps references to these fields and fills them during parsing, after this function has
  // returned. The arguments therefore live on the heap, not on the stack.
  auto args = std::make_shared<VerifyArguments>();
  verb.add_option("--from", args->from, "the deployment: a pack output or origin folder, or its web address")
      ->required()
      ->type_name("URL|DIR");
  verb.add_option("--package", args->package, "the package's name")->required()->type_name("NAME");
  verb.add_option("--key", args->key, "the publisher's public key that clients carry")
      ->required()
      ->type_name("PUBLIC_KEY_FILE|HEX");
  verb.add_option("--above", args->above, "the sequence clients hold now; the deployment must be above it")
      ->type_name("SEQUENCE");
  verb.add_option("--scope", args->scope,
                  "the tag and version folder clients ask for (default: from a folder or address laid out as "
                  ".../patch/TAG/FOLDER/...)")
      ->type_name("TAG/FOLDER");
  verb.add_flag("--ignore-expiry", args->ignoreExpiry,
                "accept an expired version record (for clients built with \"checkVersionRecordExpiry\": false)");
  verb.add_flag("--no-module", args->noModule, "the package holds no game-logic module (packed with --no-module)");
  verb.add_flag("--json", args->json, "print one JSON object with the result and every problem, for CI");
  // The copied shared pointer keeps the arguments alive for as long as the returned function
  // exists.
  return [args] { return RunVerify(*args); };
}

/*
 * Declares the command line of the pack verb and runs it: the options are checked and completed,
 * the key is read, the folder is packed and the result is printed. One PackArguments object
 * carries the state through all of it; the parser fills it, PrepareOptions and TakeKey finish its
 * PackOptions, and PackFolder takes those. The two preparing steps give an exit code to stop or
 * nothing to go on, and both come before the packing, so a refused call has not started to write
 * the output.
 */
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>

#include <CLI/CLI.hpp>

#include <hotlaunch/platform/base/Ed25519.h>
#include <hotlaunch/platform/base/Files.h>
#include <hotlaunch/platform/base/Result.h>
#include <hotlaunch/platform/hotload/VerifiedModule.h>
#include <hotlaunch/platform/package/layout/HexText.h>
#include <hotlaunch/platform/package/publication/PackageBuilder.h>
#include <hotlaunch/platform/package/publication/PublicationRules.h>
#include <hotlaunch/platform/package/trust/VersionRecord.h>
#include "tools/Commands.h"
#include "tools/KeyFile.h"
#include "tools/LifetimeOption.h"
#include "tools/Report.h"

using namespace hotlaunch;

namespace {

namespace fs = std::filesystem;

// The parser writes most values straight into options. The fields beside it need work first (a key
// file to read, patterns to append) or only steer the verb itself.
struct PackArguments {
  package::PackOptions options;
  // Empty means no key was given, and the package is left unsigned.
  std::string keyFile;
  // Turns a failed signature check of the module into a warning. It does not waive a key that
  // cannot be read or a missing scope.
  bool allowRefusedModule = false;
  bool noModule = false;
  // Kept apart from options.exclude, which already carries the default patterns, until
  // PrepareOptions knows whether those stay.
  std::vector<std::string> exclude;
  bool noDefaultExcludes = false;
  bool json = false;
};

/// Whether inner is outer or lies under it, after resolving both (an output that does not exist
/// yet is resolved as far as it exists).
bool IsWithin(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  const fs::path a = fs::weakly_canonical(inner, ec);
  const fs::path b = fs::weakly_canonical(outer, ec);
  // Compares whole path components, not characters. With outer /data/pack and inner /data/packed,
  // "/" and "data" match but "pack" and "packed" do not, so outer is not used up and the answer is
  // no; a text prefix would say yes. Equal paths use up outer and count as within. The form with
  // four iterators also stops at the end of inner when that is the shorter one.
  auto [end, unused] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  (void)unused;
  return end == b.end();
}

/// A failure when the folders overlap: an output inside the input would be packed into itself,
/// an input inside the output would be overwritten by what is packed from it.
base::Status CheckFolders(const fs::path& input, const fs::path& output) {
  // The same folder given twice lies within itself, so it is reported here and never reaches the
  // second test.
  if (IsWithin(output, input)) {
    return base::Error{"the output folder " + output.string() + " is inside the input folder " + input.string() +
                       ": it would be packed into itself; choose an output outside the input"};
  }
  if (IsWithin(input, output)) {
    return base::Error{"the input folder " + input.string() + " is inside the output folder " + output.string() +
                       "; choose an output outside the input"};
  }
  return {};
}

/// With a key, the game-logic module must carry a signature that the client will accept: made
/// with this key, of the module's current bytes. A failure otherwise.
base::Status CheckModuleSignature(const fs::path& input, const std::string& secretKeyPem) {
  const fs::path module = input / "Hotfix.dll";
  std::error_code ec;
  // No module is no failure here: PrepareOptions runs earlier and has already refused its absence
  // unless --no-module was given.
  if (!fs::exists(module, ec)) return {};
  const fs::path signatureFile = input / "Hotfix.dll.sig";
  auto bytes = package::ReadBoundedFile(module, package::MAX_PUBLISHED_MODULE_BYTES);
  if (!bytes) return base::Error{"cannot read " + module.string() + ": it is " + bytes.ErrorText()};
  auto signature = package::ReadBoundedFile(signatureFile, package::MAX_PUBLISHED_SIGNATURE_BYTES);
  if (!signature) {
    return base::Error{signatureFile.string() +
                       " is missing: the client loads no unsigned game logic; run "
                       "`hotlaunch sign --key KEY " +
                       module.string() + "` first"};
  }
  // The public key is derived from the secret key at hand, so a signature made with another key
  // fails just as one over older module bytes does.
  const auto publicKey = base::Ed25519::PublicKeyOf(secretKeyPem);
  if (!publicKey) return base::Error{"the key cannot sign"};
  // The module's bytes are moved into the check; nothing below may use them again.
  auto verification = hotload::VerifyModule("Hotfix.dll", std::move(*bytes), *signature, *publicKey);
  if (verification) return {};
  return base::Error{signatureFile.string() + " does not match " + module.string() +
                     " under this key (a module rebuilt after signing, or signed with another key): the client would "
                     "not load it; sign it again with this key"};
}

/// Prints each line of an error after the verb's name.
void PrintError(const std::string& error) {
  // A text of several lines gets the prefix on each, so every line in a build log still names the
  // verb.
  for (const std::string& line : tools::LinesOf(error)) {
    std::fprintf(stderr, "hotlaunch pack: %s\n", tools::Printable(line).c_str());
  }
}

/// The folders, the excludes, the module's presence and the progress line; the exit code when
/// the options cannot pack.
std::optional<int> PrepareOptions(PackArguments& arguments) {
  package::PackOptions& options = arguments.options;
  if (auto checked = CheckFolders(options.input, options.output); !checked) {
    PrintError(checked.ErrorText());
    return 1;
  }
  // The defaults are cleared before the user's patterns are appended; the other way round would
  // drop both. With --exclude "*.tmp", the list is the defaults and then "*.tmp", or "*.tmp" alone
  // under --no-default-excludes.
  if (arguments.noDefaultExcludes) options.exclude.clear();
  options.exclude.insert(options.exclude.end(), arguments.exclude.begin(), arguments.exclude.end());
  // The game logic: a package without it gives clients nothing to enter.
  std::error_code ec;
  // A folder of that name, or a path that cannot be examined, counts as no module. The --no-module
  // flag only lifts this refusal: a module that is there still has its signature checked when a
  // key is given.
  const bool hasModule = fs::is_regular_file(options.input / std::string(package::MODULE_LOCATION), ec);
  if (!hasModule && !arguments.noModule) {
    PrintError((options.input / std::string(package::MODULE_LOCATION)).string() +
               " is missing: clients enter the game logic from it; add the module (and its signature), or pack with "
               "--no-module for a package without one");
    return 1;
  }
  // The line redraws itself with a carriage return, which only makes sense on a terminal; in a
  // redirected log it would pile up.
  if (isatty(STDERR_FILENO) && !arguments.json) {
    options.progress = [](std::size_t files, std::size_t totalFiles, std::int64_t bytes, std::int64_t totalBytes) {
      // The spaces at the end cover what a longer earlier line left behind.
      std::fprintf(stderr, "\rpacking: %zu of %zu files, %s of %s   ", files, totalFiles, cli::Bytes(bytes).c_str(),
                   cli::Bytes(totalBytes).c_str());
      // Ends the redrawn line after the last file, so that later output starts on a line of its
      // own.
      if (files == totalFiles) std::fprintf(stderr, "\n");
    };
  }
  return std::nullopt;
}

/// The signing key, with the module's signature and the scope a signed package needs; without a
/// key, a warning. The exit code when it cannot sign.
std::optional<int> TakeKey(PackArguments& arguments) {
  package::PackOptions& options = arguments.options;
  // Returns before the scope check, since only a signed package has to have one.
  if (arguments.keyFile.empty()) {
    std::fprintf(stderr,
                 "hotlaunch pack: warning: no --key, so the manifest is unsigned: a client with a publisher key "
                 "refuses it, and a client without one takes it unchecked\n");
    return std::nullopt;
  }
  auto key = tools::ReadSecretKeyFile(arguments.keyFile);
  if (!key) return 1;
  // Has to be set before the module check, which reads it, and its presence is what the printed
  // result later reports as signed.
  options.secretKeyPem = std::move(*key);
  if (auto checked = CheckModuleSignature(options.input, *options.secretKeyPem); !checked) {
    std::fprintf(stderr, "hotlaunch pack: %s%s\n", arguments.allowRefusedModule ? "warning: " : "",
                 checked.ErrorText().c_str());
    if (!arguments.allowRefusedModule) return 1;
  }
  // A signed package is bound to the address that serves it: without a scope every client in
  // host play mode refuses it.
  std::error_code absolute;
  // The output is made absolute because TAG and FOLDER may lie above the working folder: "out",
  // run from /srv/patch/TAG/FOLDER, shows them only as /srv/patch/TAG/FOLDER/out. The scope found
  // is not stored here; this only makes sure there is one before packing begins.
  if (!options.scope && package::ScopeOfContentFolder(fs::absolute(options.output, absolute)).empty()) {
    PrintError(
        "--key needs a scope: give --scope TAG/FOLDER (the tag and version folder of the content address "
        "that serves it), or pack into an output laid out as .../patch/TAG/FOLDER/...");
    return 1;
  }
  return std::nullopt;
}

/// The packed package, as one line or, with --json, one object.
void PrintPacked(const PackArguments& arguments, const package::PackResult& result) {
  const package::PackOptions& options = arguments.options;
  // The JSON object goes to stdout alone, while warnings and errors go to stderr, so a script can
  // parse stdout as it is.
  if (arguments.json) {
    std::printf("%s\n", tools::JsonObject()
                            .Text("verb", "pack")
                            .Boolean("ok", true)
                            .Text("package", options.packageName)
                            .Text("version", options.version)
                            .Number("sequence", static_cast<long long>(result.sequence))
                            .Text("scope", result.scope)
                            .Boolean("signed", options.secretKeyPem.has_value())
                            .Number("assets", static_cast<long long>(result.assetCount))
                            .Number("files", static_cast<long long>(result.fileCount))
                            .Number("written", static_cast<long long>(result.filesWritten))
                            .Number("excluded", static_cast<long long>(result.excluded))
                            .Number("bytes", result.totalBytes)
                            .Number("storedBytes", result.storedBytes)
                            .Number("compressed", static_cast<long long>(result.filesCompressed))
                            .Number("deltas", static_cast<long long>(result.deltaCount))
                            .Number("deltaBytes", result.deltaBytes)
                            .Text("manifest", result.manifestFileName)
                            .Finish()
                            .c_str());
    return;
  }
  // Sizes are worded for a reader here, where the JSON form gives plain byte counts; an empty
  // scope is shown as "none".
  std::printf(
      "packed %s %s (sequence %llu, scope %s): %zu assets, %zu files (%zu written), %s (%s stored, %zu compressed), "
      "%zu deltas of %s, manifest %s%s\n",
      options.packageName.c_str(), options.version.c_str(), static_cast<unsigned long long>(result.sequence),
      result.scope.empty() ? "none" : result.scope.c_str(), result.assetCount, result.fileCount, result.filesWritten,
      cli::Bytes(result.totalBytes).c_str(), cli::Bytes(result.storedBytes).c_str(), result.filesCompressed,
      result.deltaCount, cli::Bytes(result.deltaBytes).c_str(), result.manifestFileName.c_str(),
      options.secretKeyPem ? " (signed)" : " (unsigned)");
}

// PrepareOptions has to come first: TakeKey treats a missing module as already allowed. A value
// from either is the exit code, and an empty optional means go on.
int RunPack(PackArguments& arguments) {
  if (auto ended = PrepareOptions(arguments)) return *ended;
  if (auto ended = TakeKey(arguments)) return *ended;
  const base::Result<package::PackResult> packed = package::PackFolder(arguments.options);
  if (!packed) {
    // A script gets the error in the object on stdout; the same text still goes to stderr below
    // for whoever reads the log.
    if (arguments.json) {
      std::printf("%s\n", tools::JsonObject()
                              .Text("verb", "pack")
                              .Boolean("ok", false)
                              .Text("error", packed.ErrorText())
                              .Finish()
                              .c_str());
    }
    PrintError(packed.ErrorText());
    return 1;
  }
  PrintPacked(arguments, *packed);
  return 0;
}

}  // namespace

// The options are bound by reference to fields of arguments and filled when the command line is
// parsed, after this function has returned. That is why they live in a shared object and not on
// the stack.
cli::VerbMain SetUpPack(CLI::App& verb) {
  auto arguments = std::make_shared<PackArguments>();
  package::PackOptions& options = arguments->options;
  verb.add_option("--package", options.packageName, "the package's name")->required()->type_name("NAME");
  verb.add_option("--version", options.version, "the package version to write")->required()->type_name("V");
  verb.add_option("--input", options.input, "the folder of assets; every file becomes an asset")
      ->required()
      ->check(cli::Quiet(CLI::ExistingDirectory))
      ->type_name("DIR");
  // Not checked for existence, unlike the input, because the output may be created by the packing.
  verb.add_option("--output", options.output, "the content layout is written here (outside the input)")
      ->required()
      ->type_name("DIR");
  verb.add_option("--key", arguments->keyFile, "sign the manifest with this secret key; checks Hotfix.dll.sig")
      ->type_name("SECRET_KEY_FILE");
  // Zero is refused by the check; leaving the option out is the way to ask for the default.
  verb.add_option("--sequence", options.sequence,
                  "the manifest's sequence number; clients refuse one that does not rise above what they accepted "
                  "(default: rises with the clock)")
      ->check(cli::Quiet(CLI::PositiveNumber))
      ->type_name("N");
  verb.add_option("--scope", options.scope,
                  "the tag and version folder of the address that serves it (default: from an output under "
                  ".../patch/TAG/FOLDER/)")
      ->type_name("TAG/FOLDER");
  tools::AddExpiresOption(verb, options.recordLifetime);
  verb.add_option("--level", options.compressionLevel,
                  "the zstd level of compressed files (" + std::to_string(package::DEFAULT_PACK_LEVEL) + " by default)")
      ->check(cli::Quiet(CLI::Range(1, 22)))
      ->type_name("1-22");
  verb.add_option("--delta-level", options.deltaLevel,
                  "the zstd level of deltas (" + std::to_string(package::DEFAULT_DELTA_LEVEL) + " by default)")
      ->check(cli::Quiet(CLI::Range(1, 22)))
      ->type_name("1-22");
  // Each --base takes exactly one folder, so two are given as --base A --base B. Without this a
  // list option would also swallow the words that follow it.
  verb.add_option("--base", options.bases,
                  "the pack output of an earlier version (repeatable): changed files get deltas from their files there")
      ->allow_extra_args(false)
      ->check(cli::Quiet(CLI::ExistingDirectory))
      ->type_name("EARLIER_OUTPUT_DIR");
  verb.add_flag("--no-module", arguments->noModule, "pack a package without the game-logic module Hotfix.dll");
  verb.add_option("--exclude", arguments->exclude,
                  "leave out files matching this wildcard (repeatable; matched against the location and each of its "
                  "parts); .DS_Store, Thumbs.db, .gitkeep, .git/ and the like are left out by default")
      ->allow_extra_args(false)
      ->type_name("GLOB");
  verb.add_flag("--no-default-excludes", arguments->noDefaultExcludes, "pack even .DS_Store, .gitkeep and the like");
  verb.add_flag("--json", arguments->json, "print one JSON object with the result, for CI");
  verb.add_flag("--allow-refused-module", arguments->allowRefusedModule,
                "pack a Hotfix.dll that clients will refuse, to test how they refuse it");
  // The returned function holds its own share of arguments, which keeps the bound fields alive
  // through parsing and until the verb has run.
  return [arguments] { return RunPack(*arguments); };
}

// `hotlaunch verify`: a deployment checked as a client would check it.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <hotlaunch/base/Hex.h>
#include <hotlaunch/base/Sha256.h>
#include <hotlaunch/base/Text.h>
#include <hotlaunch/hotload/VerifiedModule.h>
#include <hotlaunch/package/Crypto.h>
#include <hotlaunch/package/ManifestCheck.h>
#include <hotlaunch/package/PackageLayout.h>
#include <hotlaunch/package/PackageManifest.h>
#include <hotlaunch/package/VersionRecord.h>
#include "tools/Commands.h"
#include "tools/KeyFile.h"
#include "tools/Origin.h"

using namespace hotlaunch;

namespace {

/// Largest version file, manifest and module the check reads into memory.
constexpr std::size_t MAX_VERSION_BYTES = 256;
// Also caps the other versions' manifests that the sequence comparison reads from the same origin.
constexpr std::size_t MAX_MANIFEST_BYTES = 64 * 1024 * 1024;
// Shared by the manifest's signature file and the module's ".sig" asset.
constexpr std::size_t MAX_SIGNATURE_BYTES = 4096;
constexpr std::size_t MAX_MODULE_BYTES = 256 * 1024 * 1024;

// Filled by the option parser through the bindings in SetUpVerify and only read from then on. An
// empty scope means that none was given.
struct VerifyArguments {
  std::string from;
  std::string package;
  std::string key;
  // Unset means no lower bound is checked, which keeps a missing option apart from a given 0.
  std::optional<std::uint64_t> above;
  std::string scope;
  bool ignoreExpiry = false;
};

/// The scope clients of the deployment ask for: the one given, or the one its folder or address
/// stands for when it has the content server's layout (".../patch/TAG/FOLDER/..."); empty when
/// neither says.
std::string ExpectedScope(const VerifyArguments& args) {
  // A given scope wins over the address. RunVerify has already put it through CheckScope, so a
  // malformed one does not get this far.
  if (!args.scope.empty()) return args.scope;
  std::string_view from = args.from;
  if (const auto scheme = from.find("://"); scheme != std::string_view::npos) {
    from.remove_prefix(scheme + 3);
    const auto path = from.find('/');
    // An address that ends with its host has no path, and the lookup then gets an empty one.
    from = path == std::string_view::npos ? std::string_view() : from.substr(path);
    if (const auto query = from.find_first_of("?#"); query != std::string_view::npos) from = from.substr(0, query);
    return package::ScopeOfContentFolder(std::filesystem::path(from));
  }
  // A relative folder such as "." does not show the parent folders that the layout is read from,
  // so it is made absolute. The error_code overload reports failure without throwing, and the
  // folder is then taken as typed.
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::absolute(std::filesystem::path(from), ec);
  return package::ScopeOfContentFolder(ec ? std::filesystem::path(from) : folder);
}

// For messages only: comparisons use the raw scope, where empty is the value that means none.
std::string ScopeText(const std::string& scope) { return scope.empty() ? std::string("(none)") : scope; }

// Whole seconds since the system clock's epoch, the unit that the record's expiry is compared in.
std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

/// The bytes of the asset at location, read from the origin through the manifest.
std::optional<std::string> ReadAsset(tools::Origin& origin, const package::PackageManifest& manifest,
                                     const std::string& location, std::size_t maxBytes) {
  // The manifest leads from a location to an asset and from there to the file that holds it. The
  // origin is asked for that file's name, not for the location. An unlisted asset and an
  // unreadable file both give nothing, and the read's error text is dropped.
  const package::ManifestAsset* asset = manifest.FindAsset(location);
  if (asset == nullptr) return std::nullopt;
  return origin.ReadSmall(manifest.FileOf(*asset).fileName, maxBytes).bytes;
}

// Returns 0 when no problem was found, 1 when at least one was, and 2 for an unusable key or scope
// argument. Problems are collected so that one run shows as many as possible; it stops early only
// where the later steps would have nothing to work on, as without a version or a manifest.
int RunVerify(const VerifyArguments& args) {
  auto key = tools::ReadPublicKey(args.key);
  if (!key) return 2;
  // A malformed scope is a mistake in the command, not in the deployment, so it ends with 2 before
  // the origin is opened.
  if (!args.scope.empty()) {
    if (auto checked = package::CheckScope(args.scope); !checked) {
      std::fprintf(stderr, "hotlaunch verify: --scope %s: %s\n", args.scope.c_str(), checked.ErrorText().c_str());
      return 2;
    }
  }
  const std::string expectedScope = ExpectedScope(args);
  auto origin = tools::Origin::Open(args.from);
  std::vector<std::string> problems;
  // Captures the list by reference, so it prints whatever was collected up to the call. The
  // problems go to stdout and the count to stderr; its result is the exit code.
  auto report = [&problems] {
    for (const std::string& problem : problems) std::printf("problem: %s\n", problem.c_str());
    std::fprintf(stderr, "hotlaunch verify: %zu problem%s\n", problems.size(), problems.size() == 1 ? "" : "s");
    return 1;
  };

  // The version file names the manifest a client takes.
  const std::string versionName = package::PackageLayout::VersionFileName(args.package);
  auto versionFile = origin->ReadSmall(versionName, MAX_VERSION_BYTES);
  if (!versionFile.bytes) {
    problems.push_back(origin->Where(versionName) + " is " + versionFile.error);
    return report();
  }
  // Trimming lets the file end in a line break. The version becomes part of the record comparison
  // and of the manifest and signature file names below, so it is checked before any of them uses
  // it.
  const std::string version(base::Trim(*versionFile.bytes));
  if (auto checked = package::CheckPackageVersion(version); !checked) {
    problems.push_back(origin->Where(versionName) + ": " + checked.ErrorText());
    return report();
  }

  // The signed version record beside the version file: without it, a client with a publisher
  // key fails its version request. It must name this package and version, and be current.
  const std::string recordName = package::PackageLayout::VersionRecordFileName(args.package);
  // Stays empty only when a problem has been added for it. The success message at the end relies
  // on this when it reads the expiry without a test.
  std::optional<package::VersionRecord> record;
  auto recordFile = origin->ReadSmall(recordName, package::MAX_VERSION_RECORD_BYTES);
  if (!recordFile.bytes) {
    problems.push_back(origin->Where(recordName) + " is " + recordFile.error +
                       ": clients fail their version request without the signed version record; pack with --key, or "
                       "re-sign it with `hotlaunch refresh`");
  } else if (base::Result<package::VersionRecord> parsed = package::VersionRecord::Parse(*recordFile.bytes, *key); !parsed) {
    problems.push_back(origin->Where(recordName) + " is refused: " + parsed.ErrorText());
  } else {
    record = std::move(parsed).Value();
    // The mismatching record is kept, so its expiry is still checked. The later comparison with
    // the manifest is skipped when the versions differ, since the record then describes another
    // manifest.
    if (record->packageName != args.package || record->packageVersion != version) {
      problems.push_back(origin->Where(recordName) + " is the record of " + record->packageName + " " +
                         record->packageVersion + ", but the version file names " + args.package + " " + version +
                         ": a deployment half copied, or files of two deployments mixed; publish the version again");
    }
    // The expiry second itself counts as expired: with expires at 1000, a check at 999 passes and
    // one at 1000 does not.
    if (!args.ignoreExpiry && NowSeconds() >= record->expires) {
      problems.push_back(origin->Where(recordName) + " expired at " + package::UtcText(record->expires) + " (issued " +
                         package::UtcText(record->issued) +
                         "): clients fail their version request until it is re-signed with `hotlaunch refresh`");
    }
  }

  // The manifest and its signature, with the client's own checks.
  const std::string manifestName = package::PackageLayout::ManifestFileName(args.package, version);
  const std::string signatureName = package::PackageLayout::SignatureFileName(args.package, version);
  auto manifestFile = origin->ReadSmall(manifestName, MAX_MANIFEST_BYTES);
  if (!manifestFile.bytes) {
    problems.push_back(origin->Where(manifestName) + " is " + manifestFile.error);
    return report();
  }
  auto signatureFile = origin->ReadSmall(signatureName, MAX_SIGNATURE_BYTES);
  // A missing signature does not end the run: the manifest check below receives the empty optional
  // and may still find other faults in the manifest.
  if (!signatureFile.bytes) {
    problems.push_back(origin->Where(signatureName) + " is " + signatureFile.error +
                       ": the manifest is unsigned, and a client with a publisher key refuses it");
  }
  const package::CheckedManifest checked = package::CheckManifestBytes(
      *manifestFile.bytes, signatureFile.bytes, args.package, version, *key, origin->Where(manifestName));
  if (!checked.manifest) {
    // With the signature file missing, that problem is already listed, so an error that mentions
    // "signature" would only repeat it. Any other error is added. This depends on the wording of
    // CheckManifestBytes' errors; the list is non-empty either way, so the report returns 1 with a
    // reason.
    if (signatureFile.bytes || checked.error.find("signature") == std::string::npos) problems.push_back(checked.error);
    return report();
  }
  const package::PackageManifest& manifest = *checked.manifest;

  // The record names these manifest bytes, and agrees with what they sign.
  if (record && record->packageVersion == version) {
    // The cheap size comparison comes first, so the hash is computed only when the sizes agree.
    if (record->manifestSize != manifestFile.bytes->size() ||
        record->manifestSha256 != base::Sha256::Of(*manifestFile.bytes)) {
      problems.push_back(origin->Where(recordName) + " names a manifest of " + std::to_string(record->manifestSize) +
                         " bytes with another SHA-256 than " + origin->Where(manifestName) + " (" +
                         std::to_string(manifestFile.bytes->size()) +
                         " bytes): clients refuse the manifest; files of two publications mixed, publish the version "
                         "again");
    }
    // Tested apart from the size and hash, so a record can be reported for both reasons.
    if (record->sequence != manifest.sequence || record->scope != manifest.scope) {
      problems.push_back(origin->Where(recordName) + " has sequence " + std::to_string(record->sequence) + " and scope " +
                         ScopeText(record->scope) + ", the manifest " + std::to_string(manifest.sequence) + " and " +
                         ScopeText(manifest.scope) + ": clients refuse the manifest; files of two publications mixed");
    }
  }

  // The scope: clients take only a manifest signed for the tag and version folder of their
  // content address.
  if (manifest.scope.empty()) {
    // An unscoped manifest is a problem even when no expected scope is known; a known one is only
    // added to the message as a hint.
    problems.push_back(origin->Where(manifestName) +
                       " has no scope: clients in host play mode ask for the tag and version folder of their content "
                       "address and refuse it; pack with --scope TAG/FOLDER" +
                       (expectedScope.empty() ? std::string() : " (here " + expectedScope + ")"));
  } else if (!expectedScope.empty() && manifest.scope != expectedScope) {
    // For example, a manifest signed for "T/F1" under an address that stands for "T/F2". The text
    // says whether the expectation came from the address or from --scope.
    problems.push_back(origin->Where(manifestName) + " was signed for the scope " + manifest.scope + ", not for " +
                       expectedScope + (args.scope.empty() ? " that its address stands for" : " (--scope)") +
                       ": clients there refuse it; pack it for " + expectedScope + " or publish it under " +
                       manifest.scope);
  } else if (expectedScope.empty()) {
    // With nothing to compare against, this stays a warning on stderr and does not change the exit
    // code.
    std::fprintf(stderr,
                 "hotlaunch verify: warning: the scope %s is not checked: the folder or address is not laid out "
                 "as .../patch/TAG/FOLDER/...; give --scope TAG/FOLDER\n",
                 manifest.scope.c_str());
  }

  // The sequence must rise above what clients already hold.
  if (manifest.sequence == 0) {
    // 0 stands for no sequence and is tested first, so such a manifest gets this message whatever
    // --above says.
    problems.push_back(origin->Where(manifestName) + " has no sequence number: clients cannot tell it from a replay");
  } else if (args.above && manifest.sequence <= *args.above) {
    // An equal sequence is refused too: with --above 7, a manifest with 7 is a problem and one
    // with 8 passes.
    problems.push_back(origin->Where(manifestName) + " has sequence " + std::to_string(manifest.sequence) +
                       ", not above " + std::to_string(*args.above) +
                       ": clients that hold the later one refuse it; pack again with a higher --sequence");
  }

  // In a folder, another version of the package with a higher sequence is a warning: clients
  // that took it refuse this one. (Mid-publication, the next version's manifest is there before
  // the version file names it; that is sound, so it is no problem.)
  const std::string prefix = args.package + "_";
  for (const std::string& name : origin->ListNames()) {
    // The name is only a first filter: for package "Game", "Game_Extra_1.manifest" passes as well.
    // The package name inside the parsed manifest decides below.
    if (name == manifestName || !name.starts_with(prefix) || !name.ends_with(".manifest")) continue;
    // Other manifests are parsed without the key, since they can only lead to a warning. One that
    // cannot be read or parsed is passed over.
    auto other = origin->ReadSmall(name, MAX_MANIFEST_BYTES);
    auto parsed = other.bytes ? package::PackageManifest::Parse(*other.bytes) : package::PackageManifest::ParseResult{};
    // An equal sequence in another version warns as well. A sequence of 0 is left out because it
    // is already a problem, and every other manifest would compare as at or above it.
    if (parsed.manifest && parsed.manifest->packageName == args.package && parsed.manifest->sequence >= manifest.sequence &&
        manifest.sequence > 0) {
      std::fprintf(stderr,
                   "hotlaunch verify: warning: %s has sequence %llu, not above the %llu of %s: clients that took that "
                   "version refuse this one\n",
                   origin->Where(manifestName).c_str(), static_cast<unsigned long long>(manifest.sequence),
                   static_cast<unsigned long long>(parsed.manifest->sequence), origin->Where(name).c_str());
    }
  }

  // Every listed file, present with its size and hash.
  std::vector<tools::Origin::Expected> expected;
  expected.reserve(manifest.files.size());
  for (const package::ManifestFile& file : manifest.files) {
    // The origin compares hashes as hex text, so the manifest's binary hash is converted here.
    expected.push_back({file.fileName, file.size, base::ToHex(file.sha256)});
  }
  for (std::string& problem : origin->CheckFiles(expected)) problems.push_back(std::move(problem));

  // The game-logic module loads only with its signature under this key.
  const std::string moduleLocation = "Hotfix.dll";
  // A package that does not list the module skips this step.
  if (manifest.FindAsset(moduleLocation) != nullptr) {
    auto module = ReadAsset(*origin, manifest, moduleLocation, MAX_MODULE_BYTES);
    // The signature is an asset of its own, "Hotfix.dll.sig". If it is not there, the empty
    // optional goes on to VerifyModule, which decides what that means.
    auto signature = ReadAsset(*origin, manifest, moduleLocation + ".sig", MAX_SIGNATURE_BYTES);
    if (module) {
      // The module's bytes are moved out to avoid copying a large file, so module must not be read
      // after this call.
      auto verification = hotload::VerifyModule(moduleLocation, std::move(*module), signature, *key);
      if (!verification) problems.push_back(verification.error + ": clients will not load the game logic");
    }
  }

  if (!problems.empty()) return report();
  // Reached only with an empty problem list, which means the record was parsed. With
  // --ignore-expiry the printed time may already have passed. The casts match %llu on platforms
  // where the 64-bit type is an unsigned long.
  std::printf("verified %s %s (sequence %llu, scope %s): %zu files, %s, signed by %s, current until %s\n",
              args.package.c_str(), version.c_str(), static_cast<unsigned long long>(manifest.sequence),
              manifest.scope.c_str(), manifest.files.size(), cli::Bytes(manifest.TotalSize()).c_str(),
              key->substr(0, 16).c_str(), package::UtcText(record->expires).c_str());
  return 0;
}

}  // namespace

// Registers the verb's options and returns the function that runs it. Nothing is read from the
// arguments here; the returned function must be called after the command line has been parsed.
cli::VerbMain SetUpVerify(CLI::App& verb) {
  // The parser keeps references to these fields and writes to them after this function has
  // returned, so they live on the heap. The returned function holds the last owner and must
  // outlive the parsing.
  auto args = std::make_shared<VerifyArguments>();
  // Required options make the parser itself reject a command without them, so RunVerify does not
  // test for their absence.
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
  // Copies the shared pointer, not the arguments, so the run sees the values that parsing stored
  // later.
  return [args] { return RunVerify(*args); };
}
